/*
 * Keeps batches and jobs in maps and moves them forward as they are read, with no clock or
 * background work. Handlers first call authorised(), which checks the bearer token and records the
 * call, so unlike accepted ones, calls with a bad token are missing from requests(). It locks mu_
 * itself, so a handler takes the lock only afterwards. A batch goes from creation through reads or
 * a cancel to a finished state, and only then can be deleted; the operation name given at creation
 * is what the cancel route looks for.
 */
#include "dataproc_fake.hpp"

namespace korvu::fakes {

namespace {

void answer(httplib::Response& res, int status, const DataprocFake::Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// The body carries the HTTP number as "code" and the symbolic name as "status".
void refuse(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    answer(res, status, {{"error", {{"code", status}, {"message", message}, {"status", code}}}});
}

// The main file as the service takes it: a Cloud Storage object whose name
// ends in ".py". Empty when it is; otherwise the service's words.
std::string main_file_violation(const DataprocFake::Json& body, const char* holder, const char* field_path) {
    const auto* at = &body;
    // Steps down one level per key: first the holder, then the URI inside it. A body that failed
    // to parse is not an object, so it is reported as a missing field.
    for (const char* key : {holder, "mainPythonFileUri"}) {
        if (!at->is_object() || !at->contains(key)) return std::string("Required field missing: ") + field_path;
        at = &(*at)[key];
    }
    const std::string uri = at->is_string() ? at->get<std::string>() : "";
    if (!uri.starts_with("gs://") || uri.size() <= 5 || uri.find('/', 5) == std::string::npos)
        return std::string("Invalid value at '") + field_path + "': must be a Cloud Storage URI (gs://bucket/object)";
    if (!uri.ends_with(".py")) return std::string("Invalid value at '") + field_path + "': must be a .py file";
    return "";
}

DataprocFake::Json parsed(const std::string& body) {
    return DataprocFake::Json::parse(body, nullptr, false);
}

}  // namespace

DataprocFake::DataprocFake(std::function<bool(const std::string&)> accepts) : accepts_(std::move(accepts)) {
    auto& s = server_.server();
    // Shared by create, read and delete; the latter two append a third capture, the batch id.
    const std::string batches = R"(/v1/projects/([^/]+)/locations/([^/]+)/batches)";
    s.Post(batches, [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        const std::string id = req.get_param_value("batchId");
        if (auto bad = main_file_violation(parsed(req.body), "pysparkBatch", "batch.pyspark_batch.main_python_file_uri");
            !bad.empty())
            return refuse(res, 400, "INVALID_ARGUMENT", bad);
        std::lock_guard l(mu_);
        // Checked after the main file, so a bad file under a known id gives 400, not 409.
        if (batches_.contains(id)) return refuse(res, 409, "ALREADY_EXISTS", "Batch " + id + " already exists");
        Batch b;
        // The name says "regions" although the request path says "locations". The cancel route
        // matches "regions", so the two must change together.
        b.operation = "projects/" + req.matches[1].str() + "/regions/" + req.matches[2].str() + "/operations/op-" + id;
        // Stored before the "lost" case below, so a client that repeats the create after the
        // broken answer gets 409 and can still read the batch.
        batches_[id] = b;
        if (req.matches[1] == "lost") {
            // The batch is created; its answer breaks off after the head.
            res.status = 200;
            // Announces 64 bytes, then the provider returns false without writing any, which makes
            // the server drop the connection.
            res.set_content_provider(64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) {
                return false;
            });
            return;
        }
        answer(res, 200, {{"name", b.operation}, {"metadata", {{"batch", id}}}});
    });
    s.Get(batches + "/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        std::lock_guard l(mu_);
        auto it = batches_.find(req.matches[3]);
        if (it == batches_.end()) return refuse(res, 404, "NOT_FOUND", "Not found: batch");
        auto& b = it->second;
        // The first read finds the batch running, the next one ended.
        if (b.state == "RUNNING" && b.polled) b.state = "SUCCEEDED";
        b.polled = true;
        answer(res, 200, {{"name", req.path}, {"state", b.state}, {"stateMessage", ""}, {"operation", b.operation}});
    });
    s.Delete(batches + "/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        std::lock_guard l(mu_);
        auto it = batches_.find(req.matches[3]);
        if (it == batches_.end()) return refuse(res, 404, "NOT_FOUND", "Not found: batch");
        // A new batch therefore needs two reads or a cancel before it can be deleted.
        if (it->second.state != "SUCCEEDED" && it->second.state != "FAILED" && it->second.state != "CANCELLED")
            return refuse(res, 400, "FAILED_PRECONDITION", "Batch is in state " + it->second.state + " and cannot be deleted");
        // Once erased, the id is free to be created again.
        batches_.erase(it);
        answer(res, 200, Json::object());
    });
    // The capture leaves out "/v1/" and ":cancel", so it can be compared directly with the stored
    // operation name.
    s.Post(R"(/v1/(projects/[^/]+/regions/[^/]+/operations/[^/:]+):cancel)",
           [this](const httplib::Request& req, httplib::Response& res) {
               if (!authorised(req, res)) return;
               std::lock_guard l(mu_);
               // Batches are keyed by id, so the operation has to be searched for. The state is
               // overwritten whatever it was, even SUCCEEDED.
               for (auto& [id, b] : batches_)
                   if (b.operation == req.matches[1].str()) {
                       b.state = "CANCELLED";
                       return answer(res, 200, Json::object());
                   }
               refuse(res, 404, "NOT_FOUND", "Not found: operation");
           });
    // Must follow the batch routes: it ends with a catch-all GET, and the server tries patterns in
    // the order they were added.
    add_job_routes();
    server_.start();
}

void DataprocFake::add_job_routes() {
    auto& s = server_.server();
    s.Post(R"(/v1/projects/([^/]+)/regions/([^/]+)/jobs:submit)", [this](const httplib::Request& req,
                                                                        httplib::Response& res) {
        if (!authorised(req, res)) return;
        if (req.matches[1] == "refused") return refuse(res, 403, "PERMISSION_DENIED", "Not authorized to submit jobs");
        const Json body = parsed(req.body);
        // Without a "job" member this is null, which the check below reports as a missing field.
        const Json job = body.is_object() && body.contains("job") ? body["job"] : Json();
        if (auto bad = main_file_violation(job, "pysparkJob", "job.pyspark_job.main_python_file_uri"); !bad.empty())
            return refuse(res, 400, "INVALID_ARGUMENT", bad);
        std::lock_guard l(mu_);
        const std::string id = "job-" + std::to_string(++next_job_);
        // False until the first read.
        jobs_[id] = false;
        answer(res, 200, {{"reference", {{"projectId", req.matches[1].str()}, {"jobId", id}}},
                          {"status", {{"state", "PENDING"}}}});
    });
    s.Get(R"(/v1/projects/([^/]+)/regions/([^/]+)/jobs/([^/]+))", [this](const httplib::Request& req,
                                                                        httplib::Response& res) {
        if (!authorised(req, res)) return;
        const std::string id = req.matches[3];
        const std::string uri = "gs://dataproc-staging/driveroutput/" + id;
        // These ids need no submit and do not advance: "as-ERROR" reads as ERROR every time, with
        // "details of ERROR". The jobId in the answer differs from the one asked for.
        if (id.starts_with("as-")) {
            if (id == "as-") return answer(res, 200, {{"reference", {{"jobId", "another-job"}}}});
            return answer(res, 200, {{"reference", {{"jobId", "another-job"}}},
                                     {"status", {{"state", id.substr(3)}, {"details", "details of " + id.substr(3)}}},
                                     {"driverOutputResourceUri", uri}});
        }
        std::lock_guard l(mu_);
        auto it = jobs_.find(id);
        if (it == jobs_.end()) return refuse(res, 404, "NOT_FOUND", "Not found: Job " + id);
        // The first read finds the job running, the next one done.
        const bool done = it->second;
        it->second = true;
        answer(res, 200, {{"reference", {{"jobId", id}}},
                          {"status", {{"state", done ? "DONE" : "RUNNING"}}},
                          {"driverOutputResourceUri", uri}});
    });
    // Last: a read of a name no route matches is still recorded, as it was sent.
    s.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        if (!authorised(req, res)) return;
        refuse(res, 404, "NOT_FOUND", "Not found: " + req.path);
    });
}

bool DataprocFake::authorised(const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    // Seven is the length of "Bearer ". The callback runs before mu_ is taken, so it does not hold
    // up other handlers.
    if (!auth.starts_with("Bearer ") || !accepts_(auth.substr(7))) {
        refuse(res, 401, "UNAUTHENTICATED", "Request had invalid authentication credentials");
        return false;
    }
    std::lock_guard l(mu_);
    requests_.push_back(Json{{"method", req.method}, {"path", req.target}, {"body", req.body}});
    return true;
}

std::vector<DataprocFake::Json> DataprocFake::requests() {
    std::lock_guard l(mu_);
    return requests_;
}

}  // namespace korvu::fakes
