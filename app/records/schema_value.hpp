#pragma once
// A schema handed around as JSON text (the written form of an engine's
// SchemaInfo: `engine_kind` and `tables` of named columns), read once where a
// command receives it. Every stop that looks at the schema (pruning, prompt
// notes, the table and column checks, the fallback query, key inference)
// reads this value instead of parsing the text again: on a warehouse of
// thousands of tables each parse costs as much as the rest of the question.
//
// Text that is not JSON, nests deeper than outside JSON may, or is not an
// object reads as a schema without tables, as every one of those stops has
// always treated it.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace korvu {

//! One object entry of a table's `columns`; a member that is absent or not
//! text stays empty.
struct SchemaColumnValue {
    std::optional<std::string> name;
    std::optional<std::string> data_type;
    std::optional<std::string> description;
    std::optional<std::string> raw_data_type;  //!< the engine's own words (VARCHAR, DECIMAL(15,2))

    //! The type a prompt shows: the engine's own words when the schema has
    //! them, else `data_type`; none when neither is text.
    const std::optional<std::string>& prompt_type() const {
        return raw_data_type && !raw_data_type->empty() ? raw_data_type : data_type;
    }
};

//! One object entry of `tables`, in the order written; entries that are not
//! objects are left out, as no reader ever used them.
struct SchemaTableValue {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::vector<SchemaColumnValue> columns;
    //! Where the entry's object stands in the schema's `text` (its first and
    //! one past its last byte): see `SchemaValue::table_object`.
    std::size_t object_begin = 0;
    std::size_t object_end = 0;
};

//! What the stops derive from one schema value alone (the pruner's terms,
//! the key index, the checks' facts), built on first use and kept with the
//! value: a question over a warehouse asks the same schema again and again,
//! and each of these costs a walk of every column. A copied or assigned
//! value starts with none, so nothing derived outlives what it was built from.
class SchemaDerived {
public:
    SchemaDerived() = default;
    SchemaDerived(const SchemaDerived&) {}
    SchemaDerived& operator=(const SchemaDerived&) {
        std::lock_guard lock(mutex_);
        slots_.clear();
        return *this;
    }

    //! The `T` kept for this value, or `build()` kept from now on. Two
    //! threads asking at once may both build; the first one kept wins.
    template <class T, class Build>
    std::shared_ptr<const T> get(Build&& build) const {
        const std::type_index key(typeid(T));
        {
            std::lock_guard lock(mutex_);
            for (const auto& [k, v] : slots_)
                if (k == key) return std::static_pointer_cast<const T>(v);
        }
        // Built outside the lock: a builder may ask for another derived value.
        std::shared_ptr<const T> made = std::make_shared<const T>(build());
        std::lock_guard lock(mutex_);
        for (const auto& [k, v] : slots_)
            if (k == key) return std::static_pointer_cast<const T>(v);
        slots_.emplace_back(key, made);
        return made;
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> slots_;
};

struct SchemaValue {
    std::string text;      //!< as received: its hash is the schema signature, and the full-schema prompt shows it
    bool readable = false; //!< the text is a JSON object within the depth limit
    Json engine_kind;      //!< as written (any JSON value); null when absent
    std::vector<SchemaTableValue> tables;

    //! `engine_kind` when it is text, else empty.
    std::string_view engine_kind_text() const;
    //! The whole object of `tables[index]` as written, members no other stop
    //! reads included, parsed from `text` when asked: the one reader that
    //! needs it (the evidence pack's re-added tables) wants a few of
    //! thousands, and a tree of every table costs more than the question.
    Json table_object(std::size_t index) const;

    //! The schema signature: the SHA-256 of `text` in lower-case hex, kept
    //! with the value once made.
    const std::string& signature() const;

    //! Read only through a const value that no longer changes (a `SharedSchema`).
    SchemaDerived derived;
};

//! Reads `text` once, without building its tree; never fails (see the
//! header comment).
SchemaValue read_schema_value(std::string text);

using SharedSchema = std::shared_ptr<const SchemaValue>;
//! The value of `text`, read once per text: the last few large schemas read
//! stay with what was derived from them, so the next question over the same
//! text neither reads nor derives again. A changed text is a new value.
SharedSchema share_schema(std::string text);
//! The same, copying `text` only when it is not one of those kept.
SharedSchema share_schema_text(std::string_view text);

}  // namespace korvu
