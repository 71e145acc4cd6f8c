#include "backend/common/src/logger_registry.h"

namespace vantrel_ifc {

MLoggerMaintainer::MLoggerMaintainer() : _rootLogger(new MLogger(std::string())) {}

MLogger& MLoggerMaintainer::get(const std::string& name)
{
    if (name.empty())
        return *_rootLogger;
    std::lock_guard<std::mutex> lock(_mutex);
    std::unique_ptr<MLogger>& slot = _loggersMap[name];
    if (!slot)
        slot.reset(new MLogger(name));
    return *slot;
}

MLoggerMaintainer& loggerRegistry()
{
    // Never destroyed: a job thread may still ask for its logger while the process exits.
    static MLoggerMaintainer* registry = new MLoggerMaintainer;
    return *registry;
}

}  // namespace vantrel_ifc
