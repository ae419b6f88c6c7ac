/*
 * Drives command calls through the dispatcher and its runtime, and checks the outcome that comes
 * back. A call looks its name up in the command table, has its arguments checked and read by key,
 * runs the body, and ends as an ok flag with JSON or error text. The tests reach this path by
 * blocking, by a reply callback and by running on the calling thread, and expect the same texts.
 * Later tests cover reading arguments from raw text, concurrent bodies, the runtime's choice of
 * worker and its shutdown, and duplicate command names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/runtime.hpp"

namespace korvu {
namespace {

// A table with the real core commands plus a few probes that show how
// arguments are read.
std::shared_ptr<CommandTable> probe_table() {
    // Real commands and probes share one table, so both go through the same lookup and argument
    // reading.
    auto t = std::make_shared<CommandTable>();
    register_core_commands(*t);
    t->add_async("add_knowledge", [](Context&, const Args& a) -> Result<Json> {
        // KORVU_TRY leaves the body with the error at once, which is why a bad "term" hides
        // whatever is wrong with "definition".
        auto term = KORVU_TRY(a.required<std::string>("term"));
        auto definition = KORVU_TRY(a.required<std::string>("definition"));
        return Json(term + "=" + definition);
    });
    t->add_async("probe_optional", [](Context&, const Args& a) -> Result<Json> {
        auto key = KORVU_TRY(a.optional<std::string>("profileKey"));
        auto limit = KORVU_TRY(a.optional<std::uint32_t>("limit"));
        Json out = Json::object();
        // Absent values are written out as null, so a test can see in the output what the body
        // received.
        out["profileKey"] = key ? Json(*key) : Json(nullptr);
        out["limit"] = limit ? Json(*limit) : Json(nullptr);
        return out;
    });
    t->add_async("probe_nothing", [](Context&, const Args&) -> Result<Json> { return Json(nullptr); });
    // Walks its whole payload recursively, as many bodies and readers do.
    t->add_async("probe_walks", [](Context&, const Args& a) -> Result<Json> { return Json(a.payload().dump().size()); });
    t->add_async("probe_fails", [](Context&, const Args&) -> Result<Json> { return fail("body said no"); });
    t->add_async("probe_throws", [](Context&, const Args&) -> Result<Json> { throw std::runtime_error("boom"); });
    // The body puts a password into its own error text, once inside a URL and once as a key and
    // value, to show that the dispatcher removes it.
    t->add_async("probe_leaks", [](Context&, const Args&) -> Result<Json> {
        return fail("connection to postgres://ana:hunter22@db:5432/x failed; password=hunter22");
    });
    t->add_async("probe_throws_secret", [](Context&, const Args&) -> Result<Json> {
        throw std::runtime_error("token=abc123secret rejected");
    });
    // This name is a prefix of the next one, so a lookup that accepted partial matches would
    // confuse the two.
    t->add_async("set_operator_plane_proposal_status", [](Context&, const Args&) -> Result<Json> { return Json("short"); });
    t->add_async("set_operator_plane_proposal_status_with_bridge",
                 [](Context&, const Args&) -> Result<Json> { return Json("long"); });
    return t;
}

class DispatchTest : public ::testing::Test {
protected:
    // The runtime is declared before the dispatcher that uses it, so it is built first and
    // destroyed last. Keep this order.
    Runtime runtime{2, 16};
    Dispatcher dispatcher{probe_table(), Context{}, runtime};

    // Waits for the outcome, so a test can read the result of an asynchronous command directly.
    CommandOutcome call(const std::string& name, Json args = Json::object()) {
        return dispatcher.invoke_blocking(name, std::move(args));
    }
};

TEST_F(DispatchTest, NamesMatchExactly) {
    EXPECT_TRUE(call("greet", {{"name", "x"}}).ok);
    // Other case, outer spaces, a missing letter, an empty name and a long name must all miss. The
    // error repeats the name exactly as it was given.
    for (std::string name : std::vector<std::string>{"Greet", "GREET", " greet", "greet ", "gret", "", std::string(47, 'a')}) {
        auto o = call(name, {{"name", "x"}});
        EXPECT_FALSE(o.ok) << name;
        EXPECT_EQ(o.text, "Command " + name + " not found");
    }
    EXPECT_EQ(call("set_operator_plane_proposal_status").text, "\"short\"");
    EXPECT_EQ(call("set_operator_plane_proposal_status_with_bridge").text, "\"long\"");
}

TEST_F(DispatchTest, ArgumentErrorsNameTheKeyAndStopAtTheFirst) {
    struct Case {
        const char* name;
        Json args;
        const char* expected;
    };
    // Each row expects the complete error text. 4294967296 is one above the largest u32, and 3.0
    // is refused although it is whole, because a floating point value is the wrong type. Null
    // counts as a present value of the wrong type for a required argument, not as a missing key.
    const Case cases[] = {
        {"add_knowledge", Json::object(),
         "invalid args `term` for command `add_knowledge`: command add_knowledge missing required key term"},
        // The second argument is not read when the first one fails.
        {"add_knowledge", {{"definition", 5}},
         "invalid args `term` for command `add_knowledge`: command add_knowledge missing required key term"},
        {"add_knowledge", {{"term", "t"}, {"definition", 5}},
         "invalid args `definition` for command `add_knowledge`: invalid type: integer `5`, expected a string"},
        {"add_knowledge", {{"term", nullptr}},
         "invalid args `term` for command `add_knowledge`: invalid type: null, expected a string"},
        // An array or a scalar payload has no keys.
        {"add_knowledge", Json::array({"term", "x"}),
         "invalid args `term` for command `add_knowledge`: command add_knowledge missing required key term"},
        {"add_knowledge", Json(42),
         "invalid args `term` for command `add_knowledge`: command add_knowledge missing required key term"},
        {"probe_optional", {{"limit", -1}},
         "invalid args `limit` for command `probe_optional`: invalid value: integer `-1`, expected u32"},
        {"probe_optional", {{"limit", 4294967296}},
         "invalid args `limit` for command `probe_optional`: invalid value: integer `4294967296`, expected u32"},
        {"probe_optional", {{"limit", 3.0}},
         "invalid args `limit` for command `probe_optional`: invalid type: floating point `3.0`, expected u32"},
        {"probe_optional", {{"profileKey", true}},
         "invalid args `profileKey` for command `probe_optional`: invalid type: boolean `true`, expected a string"},
        {"greet", {{"name", Json::array()}}, "invalid args `name` for command `greet`: invalid type: sequence, expected a string"},
        {"greet", {{"name", Json::object()}}, "invalid args `name` for command `greet`: invalid type: map, expected a string"},
    };
    for (const auto& c : cases) {
        auto o = call(c.name, c.args);
        EXPECT_FALSE(o.ok) << c.args.dump();
        EXPECT_EQ(o.text, c.expected) << c.args.dump();
    }
}

TEST_F(DispatchTest, OptionalArgumentsAbsentOrNull) {
    // snake_case where camelCase is expected counts as absent.
    EXPECT_EQ(call("probe_optional", {{"profile_key", "p"}}).text, R"({"profileKey":null,"limit":null})");
    // For an optional argument an explicit null is the same as leaving the key out, unlike for a
    // required one.
    EXPECT_EQ(call("probe_optional", {{"profileKey", nullptr}, {"limit", 7}}).text, R"({"profileKey":null,"limit":7})");
    EXPECT_EQ(call("probe_optional", {{"profileKey", "p"}}).text, R"({"profileKey":"p","limit":null})");
}

TEST_F(DispatchTest, BodyOutcomes) {
    // A body that returns a JSON null succeeds with the text "null", not with an empty text.
    EXPECT_EQ(call("probe_nothing").text, "null");
    auto failed = call("probe_fails");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "body said no");
    // An exception thrown by a body must become a failed outcome and not escape through the
    // worker.
    auto thrown = call("probe_throws");
    EXPECT_FALSE(thrown.ok);
    EXPECT_NE(thrown.text.find("boom"), std::string::npos);
}

TEST_F(DispatchTest, ErrorTextsLeaveRedacted) {
    // Redaction has to cover returned errors and thrown exceptions alike, so each has its own
    // probe.
    auto leaked = call("probe_leaks");
    EXPECT_FALSE(leaked.ok);
    // The secret occurs twice in the message, and a single one left in place fails this check.
    EXPECT_EQ(leaked.text.find("hunter22"), std::string::npos) << leaked.text;
    EXPECT_NE(leaked.text.find("postgres://ana:"), std::string::npos) << leaked.text;  // the user name stays
    auto thrown = call("probe_throws_secret");
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.text.find("abc123secret"), std::string::npos) << thrown.text;
}

TEST_F(DispatchTest, BytesPayloadFailsEveryNamedArgument) {
    // The lambda and the test share ownership of the promise, so it stays alive for whichever of
    // them finishes last.
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    CommandCall c;
    c.command = "greet";
    // With this flag set there are no keys to read from, so even a required argument that could
    // have been sent gets its own message and not the "missing required key" one.
    c.bytes_payload = true;
    c.reply = [promise](CommandOutcome o) { promise->set_value(std::move(o)); };
    dispatcher.invoke(std::move(c));
    // get() blocks until the reply has been called, wherever that happens.
    EXPECT_EQ(promise->get_future().get().text,
              "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC "
              "call used a bytes payload");
}

TEST_F(DispatchTest, RunHereGivesTheSameOutcomesAsInvoke) {
    // The mix covers success, a bad argument, an unknown name, a returned failure, a redacted
    // exception and a synchronous command with a null payload.
    const std::pair<const char*, Json> calls[] = {
        {"greet", {{"name", "x"}}}, {"greet", Json::object()}, {"nope", Json::object()},
        {"probe_fails", Json::object()}, {"probe_throws_secret", Json::object()}, {"glue_catalog_feature_enabled", nullptr},
    };
    for (const auto& [name, args] : calls) {
        CommandCall c;
        c.command = name;
        c.arguments = args;
        // run_here returns the outcome directly and needs no reply callback. The arguments were
        // copied into the call, so the second run gets the same input.
        auto here = dispatcher.run_here(c);
        auto there = call(name, args);
        EXPECT_EQ(here.ok, there.ok) << name;
        EXPECT_EQ(here.text, there.text) << name;
    }
}

TEST_F(DispatchTest, SynchronousCommandsAnswerBeforeDispatchReturns) {
    bool answered = false;
    CommandCall c;
    c.command = "glue_catalog_feature_enabled";
    // Capturing locals by reference relies on the reply running before invoke_handler returns,
    // which is the very thing tested here.
    c.reply = [&](CommandOutcome o) {
        answered = true;
        EXPECT_EQ(o.text, "true");
    };
    // The call must be accepted first; the flag is checked right after, with no waiting in
    // between.
    ASSERT_TRUE(dispatcher.invoke_handler(std::move(c)));
    EXPECT_TRUE(answered);
}

TEST_F(DispatchTest, UnknownNameIsLetGoUnanswered) {
    bool answered = false;
    CommandCall c;
    c.command = "nope";
    c.reply = [&](CommandOutcome) { answered = true; };
    // False means that nobody will answer this call. This differs from the blocking form, which
    // turns an unknown name into a "not found" outcome.
    EXPECT_FALSE(dispatcher.invoke_handler(std::move(c)));
    EXPECT_FALSE(answered);
}

// `levels` arrays nested inside each other, built without recursion.
Json nested_arrays(int levels) {
    // The empty array is already one level, so the loop starts at 1. For levels = 3 it wraps twice
    // and gives [[[]]].
    Json v = Json::array();
    for (int i = 1; i < levels; ++i) {
        Json outer = Json::array();
        // Moving keeps each step cheap; copying would walk the whole nested value again for every
        // new level.
        outer.push_back(std::move(v));
        v = std::move(outer);
    }
    return v;
}

TEST_F(DispatchTest, ArgumentsNestedPastTheLimitAreRefusedBeforeTheBodyRuns) {
    struct Case {
        int array_levels;  // below the object of named arguments, which is one level itself
        bool refused;
    };
    // The surrounding object adds one level, so 127 arrays make 128 levels and pass, while 128
    // arrays make 129 and are refused. The 50'000 case is deep enough to endanger the stack if
    // anything walked it recursively before the check.
    const Case cases[] = {{127, false}, {128, true}, {50'000, true}};
    for (const auto& c : cases) {
        // Through the runtime, and on the calling thread as the bridge runs calls.
        CommandCall here;
        here.command = "probe_walks";
        here.arguments = Json::object();
        here.arguments["values"] = nested_arrays(c.array_levels);
        // Elements of a braced list are evaluated from left to right, so run_here has finished
        // with the arguments before the second element moves them away. Swapping the two would
        // hand run_here a moved-from payload.
        for (const auto& o : {dispatcher.run_here(here), call("probe_walks", std::move(here.arguments))}) {
            EXPECT_EQ(o.ok, !c.refused) << c.array_levels;
            if (c.refused) EXPECT_EQ(o.text, "invalid args for command `probe_walks`: recursion limit exceeded");
        }
    }
    // A payload that is itself the deep value is refused the same way.
    EXPECT_EQ(call("probe_walks", nested_arrays(50'000)).text,
              "invalid args for command `probe_walks`: recursion limit exceeded");
    // And the process still answers.
    EXPECT_EQ(call("greet", {{"name", "x"}}).text, R"("Hello, x! You've been greeted from C++!")");
}

TEST(CallArguments, ReadFromTextAsOneBoundedObject) {
    // Builds the same shape as text: an object whose "values" holds that many nested arrays, so
    // the object again counts as one level.
    auto deep_body = [](int array_levels) {
        return R"({"values":)" + std::string(array_levels, '[') + std::string(array_levels, ']') + "}";
    };
    // A null expected text means that success alone is checked, which spares the table the long
    // nested output.
    struct Case {
        std::string text;
        const char* expected;  // the arguments' JSON, or the start of the error
        bool ok;
    };
    // Empty text reads as an empty object, but a written null is refused. A repeated key is an
    // error at an inner level too, not a case of the last one winning. The 50'000 open brackets
    // must hit the depth limit before the missing ends are noticed.
    const Case cases[] = {
        {"", "{}", true},
        {R"({"name":"a","limit":3})", R"({"name":"a","limit":3})", true},
        {deep_body(127), nullptr, true},
        {"[]", "invalid args for command `greet`: invalid type: sequence, expected a map", false},
        {R"("a very long text")", "invalid args for command `greet`: invalid type: string, expected a map", false},
        {"5", "invalid args for command `greet`: invalid type: integer `5`, expected a map", false},
        {"null", "invalid args for command `greet`: invalid type: null, expected a map", false},
        {"true", "invalid args for command `greet`: invalid type: boolean `true`, expected a map", false},
        {R"({"name":"a","name":"b"})", "invalid args for command `greet`: duplicate field `name` at line 1", false},
        {R"({"o":{"k":1,"k":2}})", "invalid args for command `greet`: duplicate field `k` at line 1", false},
        {deep_body(128), "invalid args for command `greet`: recursion limit exceeded at line 1", false},
        {std::string(50'000, '['), "invalid args for command `greet`: recursion limit exceeded at line 1", false},
        {"{", "invalid args for command `greet`: EOF while parsing an object", false},
    };
    for (const auto& c : cases) {
        auto r = read_call_arguments("greet", c.text);
        // Stops on a mismatch, because the lines below read either the value or the error and need
        // the right one to be there. The text is cut to 60 characters to keep failures on deep
        // inputs readable.
        ASSERT_EQ(r.has_value(), c.ok) << c.text.substr(0, 60);
        if (!c.expected) continue;
        // Successful results are compared in full, errors by their start, since the listed texts
        // leave out what follows, such as the rest of a position.
        if (c.ok) EXPECT_EQ(r->dump(), c.expected);
        else EXPECT_TRUE(r.error().message().starts_with(c.expected)) << r.error().message();
    }
}

TEST(DispatchConcurrency, SameCommandRunsConcurrentlyAndEveryCallIsAnswered) {
    // The first number is the size the pool starts from, not its ceiling: the test needs more than
    // two bodies running at once.
    Runtime runtime(2, 64);
    auto table = std::make_shared<CommandTable>();
    // inside counts the bodies running now, and peak keeps the highest count seen.
    std::atomic<int> inside{0}, peak{0};
    table->add_async("slow", [&](Context&, const Args&) -> Result<Json> {
        int now = ++inside;
        int prev = peak.load();
        // Raises peak to now unless it is already that high. A failed exchange reloads prev, so if
        // now is 3 and another thread has just stored 4, prev becomes 4 and the loop ends.
        while (now > prev && !peak.compare_exchange_weak(prev, now)) {
        }
        // Holds each body open long enough for the others to start and overlap with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --inside;
        return Json(1);
    });
    Dispatcher d(table, Context{}, runtime);
    std::vector<std::future<CommandOutcome>> results;
    // invoke_blocking holds up its caller, so each call needs a thread of its own. A plain loop
    // would run the calls one after another and peak would stay at 1.
    for (int i = 0; i < 8; ++i) results.push_back(std::async(std::launch::async, [&] { return d.invoke_blocking("slow", {}); }));
    // Collecting the results first means that each body has updated peak before it is read below.
    for (auto& r : results) EXPECT_EQ(r.get().text, "1");
    // Blocking bodies do not queue behind each other: the pool grows.
    EXPECT_GT(peak.load(), 2);
}

TEST(RuntimeWorkers, OneCallersTasksStayOnTheWorkerThatWentIdleLast) {
    Runtime runtime(4, 16);
    // Let every core worker reach its wait first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::thread::id> ran;
    for (int i = 0; i < 20; ++i) {
        std::promise<std::thread::id> where;
        // The future is taken before the task is handed over, since the task fulfils the promise
        // on another thread.
        auto got = where.get_future();
        runtime.spawn([&] { where.set_value(std::this_thread::get_id()); });
        // Waiting here makes the tasks run one at a time, so an idle worker is there for the next
        // one.
        ran.push_back(got.get());
        // The worker has answered but may not be back in its wait yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Which worker takes the first task does not matter; the rest must follow it there. Handing
    // tasks to idle workers in turn would show different ids.
    for (const auto& id : ran) EXPECT_EQ(id, ran.front());
}

TEST(RuntimeWorkers, QueuedTasksRunBeforeTheRuntimeIsGone) {
    // Declared outside the block so that the counter outlives the runtime whose tasks add to it.
    std::atomic<int> done{0};
    {
        // With one worker and 5 ms per task, most of the five tasks are normally still queued when
        // the block ends. The destructor therefore has to run them, not drop them, and wait for
        // them to finish.
        Runtime runtime(1, 1);
        for (int i = 0; i < 5; ++i) {
            runtime.spawn([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++done;
            });
        }
    }
    // Read after the runtime is destroyed, so no task can still be adding to the count.
    EXPECT_EQ(done.load(), 5);
}

TEST(CommandTable, RejectsADuplicateName) {
    CommandTable t;
    t.add_async("x_name", [](Context&, const Args&) -> Result<Json> { return Json(nullptr); });
    // A second registration under the same name throws at once, so a clash shows up while the
    // table is being built and neither body silently replaces the other.
    EXPECT_THROW(t.add_async("x_name", [](Context&, const Args&) -> Result<Json> { return Json(nullptr); }),
                 std::logic_error);
}

}  // namespace
}  // namespace korvu
