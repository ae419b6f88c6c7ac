// Two guards every reader shares: records that carry secrets never show a
// misplaced string, and values parsed elsewhere are held to the same nesting
// bound as text, Any fields included, while skipped values are not walked.
#include <gtest/gtest.h>

#include "app/records/identity_forms.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/json_text.hpp"
#include "app/records/llm_forms.hpp"
#include "app/records/record.hpp"

namespace korvu {
namespace {

struct Case {
    const char* name;
    std::string json;
    std::string value_error;  // read from a parsed value
    std::string text_error;   // read from the text
};

template <class T>
void expect_both(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto from_value = records::decode<T>(Json::parse(c.json));
        ASSERT_FALSE(from_value.has_value()) << c.name;
        EXPECT_EQ(from_value.error(), c.value_error) << c.name;
        auto from_text = records::decode_text<T>(c.json);
        ASSERT_FALSE(from_text.has_value()) << c.name;
        EXPECT_EQ(from_text.error(), c.text_error) << c.name;
    }
}

TEST(SecretRecords, MisplacedStringIsNeverShown) {
    expect_both<StoredTokens>({
        {"the whole record a string", R"("eyJhbGciOiJSUzI1NiJ9.payload")",
         "invalid type: string \"[REDACTED]\", expected struct StoredTokens",
         "invalid type: string \"[REDACTED]\", expected struct StoredTokens at line 1 column 30"},
    });
    expect_both<RawTokenResponse>({
        {"token where a number belongs", R"({"access_token":"a","id_token":"i","expires_in":"ya29.secret"})",
         "invalid type: string \"[REDACTED]\", expected u64",
         "invalid type: string \"[REDACTED]\", expected u64 at line 1 column 61"},
    });
    expect_both<LlmConfig>({
        {"key in a number field",
         R"({"provider":"openai","base_url":"b","model":"m","api_key":"k","daily_budget_usd":"sk-live"})",
         "invalid type: string \"[REDACTED]\", expected f64",
         "invalid type: string \"[REDACTED]\", expected f64 at line 1 column 90"},
    });
    expect_both<CustomerExecutorSubmitInput>({
        {"token in a number field", R"({"baseUrl":"b","kind":"k","inlineCode":"c","timeoutSecs":"Bearer abc"})",
         "invalid type: string \"[REDACTED]\", expected u64",
         "invalid type: string \"[REDACTED]\", expected u64 at line 1 column 69"},
    });
    // Records without secrets keep showing the (cut, redacted) value.
    expect_both<DataProfileOptions>({
        {"plain record", R"({"max_tables":"twelve"})", "invalid type: string \"twelve\", expected u64",
         "invalid type: string \"twelve\", expected u64 at line 1 column 22"},
    });
}

std::string nested(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

struct Holder {
    std::string name;
    Json payload;  // any value, kept unchanged
    static constexpr auto record_decl() {
        using records::field;
        return records::record<Holder>("Holder", field("name", &Holder::name), field("payload", &Holder::payload));
    }
};

TEST(ValueDepth, ParsedValuesMeetTheTextBound) {
    // The record is one level; its Any field may hold 127 more.
    for (int levels : {127, 128}) {
        std::string text = R"({"name":"n","payload":)" + nested(levels) + "}";
        auto from_value = records::decode<Holder>(Json::parse(text));
        auto from_text = records::decode_text<Holder>(text);
        if (levels == 127) {
            ASSERT_TRUE(from_value) << from_value.error();
            ASSERT_TRUE(from_text) << from_text.error();
            EXPECT_EQ(from_value->payload, from_text->payload);
        } else {
            ASSERT_FALSE(from_value);
            EXPECT_EQ(from_value.error(), "recursion limit exceeded");
            ASSERT_FALSE(from_text);
            EXPECT_EQ(from_text.error(), "recursion limit exceeded at line 1 column 150");
        }
    }
    // Lists of records count each level they enter.
    auto whole = records::decode<Json>(Json::parse(nested(129)));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), "recursion limit exceeded");
    EXPECT_TRUE(records::decode<Json>(Json::parse(nested(128))));
    using Deep = std::vector<std::vector<std::vector<std::string>>>;
    EXPECT_TRUE(records::decode<Deep>(Json::parse(R"([[["a"]]])")));
}

TEST(ValueDepth, SkippedKeysAreNotLookedInto) {
    std::string text = R"({"extra":)" + nested(400) + R"(,"name":"n","payload":null})";
    // nlohmann's own parser has no bound; build the deep value from it once.
    auto from_value = records::decode<Holder>(Json::parse(text));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_TRUE(from_value->payload.is_null());
    auto from_text = records::decode_text<Holder>(text);
    ASSERT_TRUE(from_text) << from_text.error();
}

}  // namespace
}  // namespace korvu
