// The registry of named loggers; internal to the library.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/common/src/logger.h"

namespace vantrel_ifc {

class MLoggerMaintainer {
public:
    MLoggerMaintainer();
    // The logger of that name, made on first request; "" is the root logger.
    // Safe under concurrent calls; references stay valid for the process's life.
    MLogger& get(const std::string& name);

private:
    std::mutex _mutex;
    std::map<std::string, std::unique_ptr<MLogger>> _loggersMap;
    std::unique_ptr<MLogger> _rootLogger;
};

MLoggerMaintainer& loggerRegistry();

}  // namespace vantrel_ifc
