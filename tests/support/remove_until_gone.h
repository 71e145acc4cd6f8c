// Removes a directory that hosts or threads the test started may make anew
// while it goes (the meeting point /run/vantrel): a removal that meets a name
// made meanwhile (ENOTEMPTY, a name gone before it was removed) is tried
// again until one ends without an error. It never throws, so it may be
// called while those hosts and threads run; when the bound runs out it fails
// the test with the last error and gives false.
//
//   vantrel_test::removeUntilGone("/run/vantrel");
#pragma once

#include <string>

#include "tests/support/time_bound.h"

namespace vantrel_test {

bool removeUntilGone(const std::string& path, Bound bound = milliseconds(5000));

}  // namespace vantrel_test
