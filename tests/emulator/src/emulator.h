// The process's emulator: the description named by VANTREL_EMULATOR, loaded on
// first use, and its adapters.
#ifndef VANTREL_TESTS_EMULATOR_EMULATOR_H
#define VANTREL_TESTS_EMULATOR_EMULATOR_H

#include <memory>
#include <string>
#include <vector>

#include "tests/emulator/src/adapter.h"
#include "tests/emulator/src/description.h"

namespace vemu {

class Emulator {
public:
    // Loads on first use. A description that cannot be read ends the process
    // with a message: a test must not run against a half-known device.
    static Emulator& get();

    const Description& description() const { return desc_; }
    const std::vector<std::unique_ptr<Adapter>>& adapters() const { return adapters_; }
    Adapter* find(const std::string& bdf) const;
    Adapter* find(unsigned domain, unsigned bus, unsigned dev, unsigned fn) const;

private:
    Emulator();
    Description desc_;
    SharedState state_;
    std::vector<std::unique_ptr<Adapter>> adapters_;
};

}  // namespace vemu

#endif
