// Builds the host's response lines (without the line end).
#pragma once

#include <exception>
#include <string>

class MCoreBaseException;

class ResponseGenerator {
public:
    // {"result": <output>}: the command's text is wrapped unchanged.
    static std::string generateResult(const std::string& output);
    // {"error": <output>}
    static std::string generateErrorResponse(const std::string& output);
    // {"error":{"code":..,"message":..,"source":..}} in the compact form.
    static std::string generateErrorResponse(const MCoreBaseException& e);
    static std::string generateErrorResponse(int code, const std::exception& e);
    static std::string generateErrorResponse(int code, const std::string& message);

    // The compact error object {"code","message","source":"core"} on its own.
    static std::string errorObject(int code, const std::string& message);

private:
    static std::string _formatResponse(const std::string& key, const std::string& body);
};
