#pragma once
// Table helpers shared by the record form tests: each row reads one input
// and names its exact outcome, so a drift in a declaration's order,
// presence, type or name shows as the row that changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/records/json_text.hpp"
#include "app/records/record.hpp"

namespace korvu::testing {

struct FormRow {
    const char* name;
    std::string input;
    std::string error;  // empty: the read succeeds
};

template <class R>
void expect_outcome(const FormRow& r, const R& got) {
    if (r.error.empty()) {
        EXPECT_TRUE(got) << r.name << ": " << got.error();
    } else {
        ASSERT_FALSE(got) << r.name;
        EXPECT_EQ(got.error(), r.error) << r.name;
    }
}

//! From a parsed value (command arguments): no position in the message.
template <class T>
void value_table(const std::vector<FormRow>& rows) {
    for (const auto& r : rows) expect_outcome(r, records::decode<T>(Json::parse(r.input)));
}

//! From JSON text (stored files, answers of peers): the message ends in a position.
template <class T>
void text_table(const std::vector<FormRow>& rows) {
    for (const auto& r : rows) expect_outcome(r, records::decode_text<T>(r.input));
}

//! The writer's text reads back to the same record, and so does its array form.
template <class T>
void round_trip(const T& v) {
    auto text = records::to_text(v);
    auto back = records::decode_text<T>(text);
    ASSERT_TRUE(back) << text << ": " << back.error();
    EXPECT_EQ(*back, v) << text;
    Json values = Json::array();
    for (const auto& e : records::encode(v)) values.push_back(e);
    auto positional = records::decode<T>(values);
    ASSERT_TRUE(positional) << values.dump() << ": " << positional.error();
    EXPECT_EQ(*positional, v);
}

}  // namespace korvu::testing
