#pragma once
// What the row-form tests share: a knowledge-base fixture that reads rows
// back, and a row with a value in every column for the both-ways check each
// area's row forms run.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <gtest/gtest.h>

#include "app/memory/knowledge_base.hpp"
#include "tests/support/kb_fixture.hpp"
#include "app/records/json_text.hpp"
#include "app/records/row_forms.hpp"

namespace korvu::records::testing_rows {

inline void fill_value(std::string& v, int i) { v = "v" + std::to_string(i) + " \"q\" é"; }
inline void fill_value(std::int64_t& v, int i) { v = i * 1000 - 7; }
inline void fill_value(double& v, int i) { v = i + 0.25; }

class RowForms : public testing::KbTest {
protected:

    template <class R>
    R read_one(std::string_view sql) {
        auto conn = kb->connection();
        EXPECT_TRUE(conn);
        auto rows = (*conn)->template query<R>(sql);
        EXPECT_TRUE(rows) << rows.error().message();
        EXPECT_EQ(rows->size(), 1u);
        return rows->front();
    }
    void exec(std::string_view sql) {
        auto conn = kb->connection();
        ASSERT_TRUE(conn);
        auto r = (*conn)->execute(sql);
        ASSERT_TRUE(r) << r.error().message();
    }

    template <class R>
    void expect_round_trip(const R& row) {
        std::string text = to_text(row);
        auto back = decode_text<R>(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(to_text(*back), text);
        // The positional form reads the same record.
        Json object = encode(row), values = Json::array();
        for (const auto& v : object) values.push_back(v);
        auto positional = decode<R>(values);
        ASSERT_TRUE(positional) << positional.error();
        EXPECT_EQ(to_text(*positional), text);
    }

};

// Every row form, filled with a value in every column (every other optional
// column absent), survives both ways of reading, and its keys follow its case.

template <class R>
R filled_row() {
    R row{};
    int i = 0;
    auto fill = [&](auto& member) {
        using M = std::decay_t<decltype(member)>;
        ++i;
        if constexpr (is_optional<M>::value) {
            if (i % 2 == 0) return;
            member.emplace();
            fill_value(*member, i);
        } else {
            fill_value(member, i);
        }
    };
    std::apply([&](const auto&... f) { (fill(row.*(f.member)), ...); }, R::fields());
    return row;
}

template <class R>
void expect_every_way_and_key_case() {
    R row = filled_row<R>();
    std::string text = to_text(row);
    auto back = decode_text<R>(text);
    ASSERT_TRUE(back) << back.error() << "\n" << text;
    EXPECT_EQ(to_text(*back), text);
    Json object = encode(row), values = Json::array();
    for (const auto& v : object) values.push_back(v);
    EXPECT_EQ(object.size(), row_key_count<R>());
    auto positional = decode<R>(values);
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(to_text(*positional), text);
    for (const auto& [key, value] : object.items()) {
        if (RowForm<R>::keys == KeyCase::Camel) {
            EXPECT_EQ(key.find('_'), std::string::npos) << key;
        }
        for (char c : key) EXPECT_FALSE(RowForm<R>::keys == KeyCase::Snake && c >= 'A' && c <= 'Z') << key;
    }
}

}  // namespace korvu::records::testing_rows
