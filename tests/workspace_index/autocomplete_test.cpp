// Identifier autocomplete: entries as the command collects them, the index
// order, and prefix searches.
#include <gtest/gtest.h>

#include "workspace_index/autocomplete.hpp"

namespace korvu::index {
namespace {

// Writes a match as value/kind, with "@table" when it has an owner, as in "id/column@a". A present
// but empty owner would leave a bare "@", so the expected "x/column" below means it came back
// absent.
std::vector<std::string> texts(const std::vector<IdentifierMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) {
        out.push_back(m.value + "/" + std::string(records::variant_name(m.kind)) +
                      (m.parent_table ? "@" + *m.parent_table : ""));
    }
    return out;
}

TEST(AutocompleteEntries, KeysAreAsciiLoweredAndBadIdentifiersDropped) {
    std::vector<IdentifierEntry> entries;
    push_autocomplete_identifier(entries, "ORDER_Id", IdentifierKind::Column, "Orders");
    push_autocomplete_identifier(entries, "\xc3\x84pfel", IdentifierKind::Table, std::nullopt);  // Ä stays Ä
    push_autocomplete_identifier(entries, "", IdentifierKind::Table, std::nullopt);
    // The literal is split because a hex escape takes in all the hex digits that follow, the "b"
    // included. 0x1f separates the parts of a key, so an identifier or owner containing it is
    // dropped.
    push_autocomplete_identifier(entries, "a\x1f" "b", IdentifierKind::Table, std::nullopt);
    push_autocomplete_identifier(entries, "c", IdentifierKind::Column, "t\x1f");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (IdentifierEntry{"order_id", "ORDER_Id", "Orders", IdentifierKind::Column}));
    EXPECT_EQ(entries[1].key, "\xc3\x84pfel");
    // A key is the lowered name, a kind letter, the name as written and the owner, joined by 0x1f.
    // Without an owner the last separator still stands, as the next check shows.
    EXPECT_EQ(encode_identifier_key(entries[0]), "order_id\x1f" "c\x1fORDER_Id\x1fOrders");
    EXPECT_EQ(encode_identifier_key(entries[1]), "\xc3\x84pfel\x1ft\x1f\xc3\x84pfel\x1f");
}

TEST(AutocompleteEntries, MatchJsonLeavesOutAnAbsentParent) {
    EXPECT_EQ(records::to_text(IdentifierMatch{"orders", IdentifierKind::Table, std::nullopt}),
              R"({"value":"orders","kind":"table"})");
    EXPECT_EQ(records::to_text(IdentifierMatch{"id", IdentifierKind::Column, "orders"}),
              R"({"value":"id","kind":"column","parent_table":"orders"})");
}

TEST(IdentifierIndex, PrefixSearches) {
    std::vector<IdentifierEntry> entries;
    push_autocomplete_identifier(entries, "orders", IdentifierKind::Table, std::nullopt);
    push_autocomplete_identifier(entries, "ORDER_ID", IdentifierKind::Column, "orders");
    push_autocomplete_identifier(entries, "orders_2024", IdentifierKind::Table, std::nullopt);
    push_autocomplete_identifier(entries, "orders", IdentifierKind::Entity, std::nullopt);
    // Same lowered name and kind as the first entry but another spelling, so it stays a separate
    // entry.
    push_autocomplete_identifier(entries, "Orders", IdentifierKind::Table, std::nullopt);
    push_autocomplete_identifier(entries, "id", IdentifierKind::Column, "b");
    push_autocomplete_identifier(entries, "id", IdentifierKind::Column, "a");
    push_autocomplete_identifier(entries, "id", IdentifierKind::Column, "a");  // collected twice
    push_autocomplete_identifier(entries, "x", IdentifierKind::Column, "");    // an empty owning table
    push_autocomplete_identifier(entries, "zz\xff", IdentifierKind::Table, std::nullopt);  // not text: never a match
    auto index = build_identifier_index(entries);
    ASSERT_TRUE(index);
    // Ten entries were pushed and the repeated id of table a counts once. The entry with the
    // invalid byte is included in the size.
    EXPECT_EQ(index->size(), 9u);

    struct Case {
        std::string prefix;
        std::uint32_t limit;
        std::vector<std::string> matches;
    };
    // The prefix is lowered, and matches come in the byte order of the encoded keys. For "Ord",
    // order_id leads because "_" sorts before "s", and orders comes before orders_2024 because
    // 0x1f sorts before "_". The prefix runs over the whole key, so "orders", 0x1f and "e"
    // together pick out the entity alone.
    const Case cases[] = {
        {"Ord", 20, {"ORDER_ID/column@orders", "orders/entity", "Orders/table", "orders/table", "orders_2024/table"}},
        {"", 3, {"id/column@a", "id/column@b", "ORDER_ID/column@orders"}},
        {"ID", 20, {"id/column@a", "id/column@b"}},
        {"x", 20, {"x/column"}},
        {"orders", 0, {}},
        {"orders_2024_and_more", 20, {}},
        {"zzz", 20, {}},
        {"zz", 20, {}},
        {"orders\x1f" "e", 20, {"orders/entity"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(index->search_prefix(c.prefix, c.limit)), c.matches) << c.prefix;
}

}  // namespace
}  // namespace korvu::index
