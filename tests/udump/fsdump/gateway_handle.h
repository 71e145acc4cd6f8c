// An open gateway handle on one emulated adapter, closed with the test's scope.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pelk/pelk_ul/pelk.h"

struct MfileCloser {
    void operator()(mfile* mf) const { mclose(mf); }
};
using GatewayHandle = std::unique_ptr<mfile, MfileCloser>;

inline GatewayHandle openGateway(const char* bdf)
{
    GatewayHandle h(mopen((std::string("pciconf-") + bdf).c_str()));
    EXPECT_TRUE(h) << bdf;
    return h;
}
