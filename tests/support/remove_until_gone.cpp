/*
 * Retries a recursive removal until a pass ends without an error or the scaled bound has run out.
 */
#include "tests/support/remove_until_gone.h"

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

namespace vantrel_test {

bool removeUntilGone(const std::string& path, Bound bound)
{
    const Deadline deadline(bound);
    for (;;) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (!ec)
            return true;
        // Looked at only after a failed attempt, so even a zero bound tries once.
        if (deadline.passed()) {
            ADD_FAILURE() << "could not remove " << path << " within " << bound.text() << ": " << ec.message();
            return false;
        }
        pauseBetweenLooks();
    }
}

}  // namespace vantrel_test
