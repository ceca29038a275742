// The check every refusal table of these tests makes: reading `text` throws Error (a
// layout_error or a row_error), whose message starts "line N: " and holds the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

template <class Error, class Read>
void expect_refused(Read &&read, const std::string &text, std::int64_t line,
                    const std::string &reason) {
    try {
        read();
        ADD_FAILURE() << "accepted: " << text;
    } catch (const Error &e) {
        const std::string what = e.what();
        EXPECT_EQ(e.line(), line) << text;
        EXPECT_EQ(what.rfind("line " + std::to_string(line) + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(reason), std::string::npos) << text << " gave: " << what;
    }
}
