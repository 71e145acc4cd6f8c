/*
 * Builds response lines in two ways. Text that is already JSON is spliced in behind a key without
 * parsing, while errors made from a code or an exception go through Json::Value, which escapes
 * their text.
 */
#include "backend/host/response_generator.h"

#include <json/json.h>

#include "backend/common/src/core_base_exception.h"
#include "backend/common/src/json_convert.h"
#include "backend/host/core_constants.h"

namespace {
std::string wrapError(const Json::Value& errorObject)
{
    Json::Value response(Json::objectValue);
    response["error"] = errorObject;
    return vjson::toCompact(response);
}

Json::Value coreErrorObject(int code, const std::string& message)
{
    Json::Value error(Json::objectValue);
    error["code"] = code;
    error["message"] = message;
    error["source"] = CoreConstants::PLUGIN_Core;
    return error;
}
}  // namespace

// The body must already be one complete JSON value, since neither it nor the key is escaped here.
std::string ResponseGenerator::_formatResponse(const std::string& key, const std::string& body)
{
    std::string line;
    // Six counts the fixed characters: two before the key, three after it and the closing brace.
    // Key "result" with body {} gives 6 + 2 + 6 = 14.
    line.reserve(key.size() + body.size() + 6);
    line += "{\"";
    line += key;
    line += "\": ";
    line += body;
    line += '}';
    // The command's text may carry bytes that are no UTF-8; the line is JSON.
    return vjson::validUtf8(std::move(line));
}

std::string ResponseGenerator::generateResult(const std::string& output)
{
    return _formatResponse("result", output);
}

std::string ResponseGenerator::generateErrorResponse(const std::string& output)
{
    return _formatResponse("error", output);
}

std::string ResponseGenerator::generateErrorResponse(const MCoreBaseException& e)
{
    // The exception supplies the whole inner object, so its source need not be the core.
    return wrapError(e.toJsonObject());
}

std::string ResponseGenerator::generateErrorResponse(int code, const std::exception& e)
{
    return generateErrorResponse(code, std::string(e.what()));
}

std::string ResponseGenerator::generateErrorResponse(int code, const std::string& message)
{
    return wrapError(coreErrorObject(code, message));
}

// Without the outer "error" key the text can serve as a value elsewhere, such as a failed job's
// result.
std::string ResponseGenerator::errorObject(int code, const std::string& message)
{
    return vjson::toCompact(coreErrorObject(code, message));
}
