/*
 * Checks the wording and the cause chain of the errors built by the msg functions. Some of them
 * wrap an Error and keep it as a separate cause, while others take plain text and fold it into a
 * single message. Tables of built errors are compared with their full chain text and chain length,
 * so a builder that moves from one kind to the other fails even if its words stay the same.
 * Separate tests cover a cause that already has its own cause, and the long loopback message.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error_messages.hpp"

namespace korvu {
namespace {

// Pairs a built error with its expected text; the wrapped and the single-message tables both use
// it.
struct Case {
    Error error;
    std::string chain;  // the full chain text: a message-kind error has no cause line
};

TEST(ErrorMessages, ContextMessagesKeepTheCause) {
    // These builders take an Error. Its text must follow on its own line as "  caused by: ..." and
    // must not be repeated in the top message.
    const std::vector<Case> cases = {
        {msg::browser_open("https://id.example/authorize", Error("No such file or directory (os error 2)")),
         "failed to spawn browser opener for https://id.example/authorize\n"
         "  caused by: No such file or directory (os error 2)"},
        {msg::oidc_discovery("https://tenant.example/", Error("timed out")),
         "OIDC discovery failed for https://tenant.example/\n  caused by: timed out"},
        {msg::token_response_parse("<html>", Error("expected value")),
         "could not parse token response: <html>\n  caused by: expected value"},
        {msg::mcp_bind("127.0.0.1:3917", Error("address in use")),
         "failed to bind MCP server on 127.0.0.1:3917. If the port is in use, set KORVUDB_MCP_PORT=<other-port> and "
         "restart.\n  caused by: address in use"},
        {msg::object_head("t/_delta_log/0.json", Error("404")), "head t/_delta_log/0.json\n  caused by: 404"},
        {msg::object_get("t/part-0.parquet", Error("403")), "get t/part-0.parquet\n  caused by: 403"},
        {msg::create_file("/w/semantic/orders.yaml", Error("read-only")),
         "failed to create /w/semantic/orders.yaml\n  caused by: read-only"},
        {msg::yaml_encode_metric("revenue", Error("bad")), "yaml encode metric revenue\n  caused by: bad"},
        {msg::rename("/w/a.yaml.tmp", "/w/a.yaml", Error("EXDEV")),
         "rename /w/a.yaml.tmp -> /w/a.yaml\n  caused by: EXDEV"},
    };
    for (const auto& c : cases) {
        // The text comparison covers wording, line break and indent together.
        EXPECT_EQ(c.error.chain_text(), c.chain);
        // Two entries are the message and its one cause. The length is checked as well, because a
        // message with the cause pasted into it could print the same text with a chain of one.
        EXPECT_EQ(c.error.chain().size(), 2u) << c.chain;
    }
}

TEST(ErrorMessages, ContextOverAChainKeepsEveryCause) {
    // The context call puts the GET line over "connection refused", so this error has two entries
    // before the builder sees it.
    Error deep = Error("connection refused").context("GET https://tenant.example/.well-known/openid-configuration");
    Error e = msg::oidc_discovery("https://tenant.example/", deep);
    // Wrapping adds one entry to the two already there. The assertion stops the test here if the
    // chain was flattened, before its entries are looked at.
    ASSERT_EQ(e.chain().size(), 3u);
    // message() gives the outermost text alone, without the causes.
    EXPECT_EQ(e.message(), "OIDC discovery failed for https://tenant.example/");
    // The chain runs from the outermost message to the root cause, so the root is at the back.
    EXPECT_EQ(e.chain().back(), "connection refused");
}

TEST(ErrorMessages, MessageAndPlainKindsHaveNoCause) {
    // These builders take their detail as text, or take none, and place it inside the message. For
    // example "no entry" ends up after the colon in "keychain get for `lhc_1`: no entry", with no
    // "caused by" line.
    const std::vector<Case> cases = {
        {msg::keychain_get("lhc_1", "no entry"), "keychain get for `lhc_1`: no entry"},
        {msg::keychain_set("lhc_1", "locked"), "keychain set for `lhc_1`: locked"},
        {msg::keychain_write("locked"), "failed to write to OS keychain: locked"},
        {msg::keychain_entry("bad service"), "failed to construct keychain entry: bad service"},
        {msg::sketch_deserialize("unexpected end"), "sketch blob deserialize column sketch: unexpected end"},
        {msg::sketch_freq_serialize("too long"), "sketch blob serialize column freq: too long"},
        {msg::read_directory("/data", "permission denied"), "Failed to read directory /data: permission denied"},
        {msg::cloud_store_binding_unavailable(), "Cloud store binding is unavailable"},
        {msg::json_pointer_not_array("/items"), "Expected a JSON array at pointer /items"},
        {msg::json_pointer_no_match("/data/rows"), "JSON pointer /data/rows did not match any value"},
        {msg::no_delta_versions("s3://b/t"), "no delta versions under s3://b/t"},
        {msg::bigquery_client_adc("no ADC"), "Failed to create BigQuery client from ADC: no ADC"},
        {msg::run_target_not_found("rt_9"), "run target not found: rt_9"},
        {msg::unsupported_run_target_kind("emr"), "compile_pipeline_for_target: unsupported run_target kind `emr`"},
        {msg::stored_config_json("EOF"), "stored config_json is not valid JSON: EOF"},
        {msg::temp_prefix_dir("/tmp/x", "exists"), "failed to create temp prefix dir /tmp/x: exists"},
        {msg::write_marker("/tmp/x/m", "full"), "failed to write marker /tmp/x/m: full"},
        {msg::scd_template_serialize("nan"), "failed to serialize normalized SCD template: nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.chain_text(), c.chain);
        // A length of one shows that the detail is part of the message and not a cause of its own.
        EXPECT_EQ(c.error.chain().size(), 1u) << c.chain;
    }
}

TEST(ErrorMessages, LoopbackBindNamesThePortVariableAndCallback) {
    // The port is passed twice: inside the address, which is printed as given, and as a number,
    // which fills "If port 53682 is in use".
    Error e = msg::loopback_bind("127.0.0.1:53682", "Address already in use (os error 98)", 53682);
    EXPECT_EQ(e.message(),
              "failed to bind loopback listener on 127.0.0.1:53682: Address already in use (os error 98). If port 53682 "
              "is in use, set KORVUDB_LOOPBACK_PORT=<other-port> and add http://127.0.0.1:<other-port>/callback to "
              "your Auth0 application's Allowed Callback URLs.");
    // The bind failure is given as text, so it adds no cause and the advice stays in the same
    // single message.
    EXPECT_EQ(e.chain().size(), 1u);
}

}  // namespace
}  // namespace korvu
