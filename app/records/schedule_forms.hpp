#pragma once
// One schedule the page sends with each scheduler tick.
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json_text.hpp"
#include "app/records/record.hpp"

namespace korvu {

struct ScheduleEntry {
    std::string pipeline_id;
    std::string cron;

    static constexpr auto record_decl() {
        using records::field;
        using R = ScheduleEntry;
        return records::record<R>("ScheduleEntry", field("pipelineId", &R::pipeline_id), field("cron", &R::cron));
    }
};

//! The `schedulesJson` list; the error is the reader's own text.
inline records::Decoded<std::vector<ScheduleEntry>> read_schedule_entries(std::string_view text) {
    return records::decode_text<std::vector<ScheduleEntry>>(text);
}

}  // namespace korvu
