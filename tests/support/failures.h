#pragma once

// For tests that sweep thousands of cases: the first few failures in full,
// and how many there were, instead of a failure for each.

#include <gtest/gtest.h>

#include <string>

namespace test {

class FailureReport {
public:
    // A failure for the case when problem says one.
    void Check(const std::string& name, const std::string& problem)
    {
        if (!problem.empty() && ++count_ <= SHOWN)
            ADD_FAILURE() << name << ": " << problem;
    }

    int Count() const { return count_; }

private:
    static constexpr int SHOWN = 10;
    int count_ = 0;
};

} // namespace test
