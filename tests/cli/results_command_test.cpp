// Every `pelor flash` job on record, as an operator sees it: the real program against
// simulated handsets, then `pelor results` on what it recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "cli/pelor_command.h"
#include "config/version.h"
#include "results/results_fixtures.h"
#include "results/sha256.h"
#include "results/sqlite_store.h"
#include "sim/sim_fault.h"
#include "sim/sim_handset.h"
#include "support/pg_client.h"
#include "support/temp_dir.h"

#ifdef PELOR_HAVE_LIBPQ
#include "results/pg_store.h"
#endif

namespace fs = std::filesystem;

namespace {

class ResultsCommand : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto& h : handsets_) h->Stop();
    }

    // Runs pelor in the test's folder with its data folder given (default: the test's own).
    PelorRun Pelor(const std::vector<std::string>& args, const std::string& dataHome = "") {
        return RunPelor(dir_.path(), args,
                        "XDG_DATA_HOME='" + (dataHome.empty() ? Data() : dataHome) + "'");
    }

    std::string Data() const { return dir_ / "data"; }
    std::string Database() const { return Data() + "/pelor/results.db"; }

    void WriteFile(const std::string& path, std::size_t size, unsigned seed) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream out(path, std::ios::binary);
        unsigned x = seed * 2654435761u + 7u;
        for (std::size_t i = 0; i < size; ++i) {
            x = x * 1103515245u + 12345u;
            out.put(static_cast<char>(x >> 16));
        }
    }

    std::string MakeCodeFolder() {
        const std::string code = dir_ / "fw";
        WriteFile(code + "/partition.mbn", 300, 1);
        WriteFile(code + "/fwhd.mbn", 1200, 2);
        WriteFile(code + "/fw.mbn", 0x70000 + 40000, 3);
        return code;
    }

    SimHandset& StartHandset(const std::string& faults = "") {
        SimOptions options;
        std::string error;
        if (!faults.empty()) {
            EXPECT_TRUE(SIM_ParseFaults(faults, options.faults, error)) << error;
        }
        auto h = SimHandset::StartOnPty(options, &error);
        EXPECT_TRUE(h) << error;
        handsets_.push_back(std::move(h));
        return *handsets_.back();
    }

    std::vector<JobRecord> Rows() {
        std::string error;
        auto store = SqliteResultsStore::Open(Database(), &error);
        EXPECT_TRUE(store) << error;
        std::vector<JobRecord> rows;
        if (store) {
            EXPECT_TRUE(store->Load({}, &rows, &error)) << error;
        }
        return rows;
    }

    TempDir dir_;
    std::vector<std::unique_ptr<SimHandset>> handsets_;
};

}  // namespace

TEST_F(ResultsCommand, ABatchOfEightWithMixedResultsIsOnRecordAndSummarised) {
    const std::string code = MakeCodeFolder();
    std::vector<std::string> args = {"flash", "--code",    code,     "--delay",
                                     "0",     "--station", "bench-7"};
    for (int ch = 0; ch < 8; ++ch) {
        const char* fault = ch == 2 ? "refuse:VERSION" : ch == 5 ? "refuse:INIT_AMSS" : "";
        args.push_back("-p");
        args.push_back(StartHandset(fault).DevicePath());
    }
    const PelorRun flash = Pelor(args);
    ASSERT_EQ(flash.status, 1) << flash.out << flash.err;
    EXPECT_EQ(flash.err.find("results:"), std::string::npos) << flash.err;

    std::vector<JobRecord> rows = Rows();
    ASSERT_EQ(rows.size(), 8u);
    std::sort(rows.begin(), rows.end(),
              [](const JobRecord& a, const JobRecord& b) { return a.channel < b.channel; });
    std::string amssDigest;
    std::int64_t amssSize = 0;
    ASSERT_EQ(SHA256_File(code + "/fw.mbn", &amssDigest, &amssSize), 1);
    for (int ch = 0; ch < 8; ++ch) {
        const JobRecord& r = rows[ch];
        const bool ok = ch != 2 && ch != 5;
        EXPECT_EQ(r.channel, ch);
        EXPECT_EQ(r.station, "bench-7");
        EXPECT_EQ(r.port, handsets_[ch]->DevicePath());
        EXPECT_EQ(r.device, r.port) << "a pseudo-terminal has no by-path name";
        EXPECT_EQ(r.result, ok ? "done" : "failed") << ch;
        EXPECT_LE(r.startedAt, r.endedAt);
        ASSERT_EQ(r.images.size(), 3u);
        EXPECT_EQ(r.images[0].name, "partition.mbn");
        EXPECT_EQ(r.images[2].name, "fw.mbn");
        EXPECT_EQ(r.images[2].size, amssSize);
        EXPECT_EQ(r.images[2].sha256, amssDigest);
        EXPECT_FALSE(r.boot);
        EXPECT_EQ(r.erase, "none");
        EXPECT_TRUE(r.format);
        EXPECT_EQ(r.version, PELOR_VersionText()) << "the version both programs print";
        if (ok) {
            EXPECT_EQ(r.bytesSent, 300 + 1200 + 40000);
            EXPECT_EQ(r.lastText.rfind("Download Complete! [", 0), 0u) << r.lastText;
        }
    }
    EXPECT_EQ(rows[2].lastText, "Downloader Version Incorrect");
    EXPECT_EQ(rows[2].bytesSent, 0);
    EXPECT_EQ(rows[5].lastText, "ERR: Init AMSS");
    EXPECT_EQ(rows[5].bytesSent, 300 + 1200);

    PelorRun r = Pelor({"results", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["jobs"], 8);
    EXPECT_EQ(j["failures"], 2);
    EXPECT_DOUBLE_EQ(j["yield"].get<double>(), 75.0);
    EXPECT_EQ(j["days"][0]["station"], "bench-7");
    EXPECT_EQ(j["sockets"].size(), 8u);
    EXPECT_EQ(j["failures_by_cause"].size(), 2u);

    r = Pelor({"results"});
    EXPECT_NE(r.out.find("Jobs 8, failed 2, yield 75.0%"), std::string::npos) << r.out;
    r = Pelor({"results", "--csv"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9);
    r = Pelor({"results", "--station", "bench-1", "--json"});
    EXPECT_EQ(nlohmann::json::parse(r.out)["jobs"], 0);
    r = Pelor({"results", "--since", "2d", "--json"});
    EXPECT_EQ(nlohmann::json::parse(r.out)["jobs"], 8);
    r = Pelor({"results", "--since", "yesterday"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--since"), std::string::npos);

    r = Pelor({"results", "--plot", dir_ / "yield.png"});
    if (r.status == 0) {
        EXPECT_EQ(Slurp(dir_ / "yield.png").substr(1, 3), "PNG");
        EXPECT_FALSE(fs::exists(dir_ / "yield.png.part"));
    } else {
        EXPECT_NE(r.err.find("gnuplot"), std::string::npos) << r.err;
    }
}

TEST_F(ResultsCommand, NoRecordWithNoResultsAndNothingOnRecordIsSaid) {
    const std::string code = MakeCodeFolder();
    const PelorRun flash =
        Pelor({"flash", "-p", StartHandset().DevicePath(), "--code", code, "--no-results"});
    ASSERT_EQ(flash.status, 0) << flash.err;
    EXPECT_FALSE(fs::exists(Database()));
    const PelorRun r = Pelor({"results"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no results on this station yet"), std::string::npos) << r.err;
}

TEST_F(ResultsCommand, AStoreThatCannotBeWrittenOrAServerThatCannotBeReachedNeverStopsADownload) {
    const std::string code = MakeCodeFolder();
    std::ofstream(dir_ / "blocked") << "a file where the data folder should be";
    SimHandset& h = StartHandset();
    PelorRun r = Pelor({"flash", "-p", h.DevicePath(), "--code", code}, dir_ / "blocked");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(h.Started());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("results: not kept on this station: ", 0), 0u) << r.err;

    // A server whose socket is not there: one line, and the row waits on the station.
    SimHandset& h2 = StartHandset();
    r = Pelor({"flash", "-p", h2.DevicePath(), "--code", code, "--results",
               "postgresql://line@/results?host=" + dir_ / "no-server"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(h2.Started());
    EXPECT_NE(r.err.find("results: cannot reach the results server"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 job(s) wait on this station"), std::string::npos) << r.err;
    EXPECT_EQ(Rows().size(), 1u);
    // Production mode shows the outage as it comes; the closing line only counts, once.
    r = Pelor({"flash", "--continuous", "--max-jobs", "1", "-p", StartHandset().DevicePath(),
               "--code", code, "--results",
               "postgresql://line@/results?host=" + dir_ / "no-server"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = r.out + r.err;
    std::size_t outages = 0;
    for (std::size_t at = said.find("No such file"); at != std::string::npos;
         at = said.find("No such file", at + 1)) {
        ++outages;
    }
    EXPECT_EQ(outages, 1u) << said;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("2 job(s) wait on this station"), std::string::npos) << r.err;

    r = Pelor({"flash", "-p", StartHandset().DevicePath(), "--code", code, "--results",
               "db.example/line"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("is not a results server URL"), std::string::npos) << r.err;
}

TEST_F(ResultsCommand, NoFormOfPasswordIsPrintedByFlashOrResults) {
    const std::string code = MakeCodeFolder();
    const std::string socket = dir_ / "no-server";  // nothing listens there
    const std::vector<std::string> targets = {
        "postgresql://pelor:Sekrit123@/pelor?host=" + socket,
        "postgresql:///pelor?host=" + socket + "&user=pelor&password=Sekrit123",
        "postgresql:///pelor?host=" + socket + "&pass%77ord=Sekrit123",
        "postgresql://pelor:Sek%40rit123@/pelor?host=" + socket,
        "postgresql://pelor:Sek@rit123@/pelor?host=" + socket,
        "postgresql://pelor:Se:krit123@/pelor?host=" + socket,
        "postgresql:///pelor?host=" + socket + "&password=Sek%zzrit123",
        "host=" + socket + " user=pelor password=Sekrit123 dbname=pelor",
        // Keyword/value text after a URL, and a scheme typed in capitals.
        "postgresql:///pelor?host=" + socket + " password=Sekrit123",
        "POSTGRESQL://pelor:Sekrit123@/pelor?host=" + socket,
    };
    for (const std::string& target : targets) {
        PelorRun r = Pelor({"flash", "-p", StartHandset().DevicePath(), "--code", code, "--results",
                            target, "--station", "bench-pw"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ((r.out + r.err).find("rit12"), std::string::npos) << target << "\n" << r.err;
        r = Pelor({"results", "--results", target});
        EXPECT_NE(r.status, 0);
        EXPECT_EQ((r.out + r.err).find("rit12"), std::string::npos) << target << "\n" << r.err;
    }
    // Nor the client library's own sources of a password.
    const std::string passfile = dir_ / "pgpass";
    std::ofstream(passfile) << "*:*:*:*:Sekrit123\n";
    ::chmod(passfile.c_str(), 0600);
    const PelorRun r = RunPelor(
        dir_.path(),
        {"flash", "-p", StartHandset().DevicePath(), "--code", code, "--results",
         "postgresql://pelor@/pelor?host=" + socket},
        "XDG_DATA_HOME='" + Data() + "' PGPASSWORD=Sekrit123 PGPASSFILE='" + passfile + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find("rit12"), std::string::npos) << r.err;
}

TEST_F(ResultsCommand, ARowTheServerRefusedForGoodIsCountedAndListed) {
    std::string error;
    {
        auto store = SqliteResultsStore::Open(Database(), &error);
        ASSERT_TRUE(store) << error;
        for (int ch = 0; ch < 2; ++ch) {
            JobRecord r = results_test::Job(ch, ch == 0);
            ASSERT_TRUE(store->Add(r, &error)) << error;
            if (ch == 1) {
                ASSERT_TRUE(store->MarkRefused(r.jobId, "value too long (SQLSTATE 22001)", &error));
            }
        }
    }
    PelorRun r = Pelor({"results"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Jobs 2, failed 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Refused by the results server, kept on this station only: 1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("value too long (SQLSTATE 22001)"), std::string::npos) << r.out;
    r = Pelor({"results", "--json"});
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["refused_by_server"].size(), 1u);
    EXPECT_EQ(j["refused_by_server"][0]["channel"], 1);
}

// However far back --since N days or hours reaches, it keeps every job since then: a count
// reaching before 1970 means the whole record, never a time wrapped round into the future.
// Digits the program cannot count are refused.
TEST_F(ResultsCommand, ASinceFarBackKeepsTheWholeRecord) {
    std::string error;
    {
        auto store = SqliteResultsStore::Open(Database(), &error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->Add(results_test::Job(0, true), &error)) << error;
    }
    for (const std::string since :
         {"300000d", "213503982334d", "106751991168d", "9000000000000000h"}) {
        PelorRun r = Pelor({"results", "--since", since, "--json"});
        ASSERT_EQ(r.status, 0) << since << ": " << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["jobs"], 1) << since;
    }
    PelorRun r = Pelor({"results", "--since", "99999999999999999999999d"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.err.find("--since"), std::string::npos) << r.err;
}

// The second Ctrl-C in a Download and in production mode stops the running jobs first and puts
// each on record as it ended: one in its final wait (GO sent, its answer not in yet) ends done,
// report and row alike, and one stopped mid-image fails where it was stopped. pelor ends at once
// with status 1.
TEST_F(ResultsCommand, ASecondInterruptStopsTheJobsAndPutsEachOnRecordAsItEndedInBothModes) {
    const std::string code = MakeCodeFolder();
    for (const bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "production mode" : "a Download");
        std::error_code ec;
        fs::remove_all(Data(), ec);
        SimHandset& finishing = StartHandset("drop:GO");  // GO is not answered: the final wait
        SimOptions slow;
        slow.programLatencyPerBlock = std::chrono::seconds(2);  // far longer than the test
        std::string error;
        handsets_.push_back(SimHandset::StartOnPty(slow, &error));
        ASSERT_TRUE(handsets_.back()) << error;
        SimHandset& stuck = *handsets_.back();
        const std::string report = dir_ / (continuous ? "jobs.jsonl" : "report.json");
        std::vector<std::string> args = {
            "flash",    "-p",  finishing.DevicePath(), "-p", stuck.DevicePath(), "--code", code,
            "--report", report};
        if (continuous) args.push_back("--continuous");
        const pid_t pid = StartPelor(dir_.path(), args, "out", {{"XDG_DATA_HOME", Data()}});
        ASSERT_TRUE(WaitUntil([&] { return finishing.GoCount() == 1 && stuck.RequestCount() >= 6; },
                              std::chrono::seconds(20)));
        ::kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid, SIGTERM);
        const auto signalled = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitPelor(pid, std::chrono::seconds(10)), 1) << Slurp(dir_ / "out.err");
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(3));
        std::vector<JobRecord> rows = Rows();
        ASSERT_EQ(rows.size(), 2u) << Slurp(dir_ / "out.err");
        std::sort(rows.begin(), rows.end(),
                  [](const JobRecord& a, const JobRecord& b) { return a.channel < b.channel; });
        EXPECT_EQ(rows[0].result, "done");
        EXPECT_EQ(rows[1].result, "failed");
        EXPECT_EQ(rows[1].failReason, "stopped");
        EXPECT_EQ(rows[1].port, stuck.DevicePath());
        // The report says what the rows say.
        const std::string text = Slurp(report);
        if (continuous) {
            std::istringstream lines(text);
            std::string line;
            std::map<int, std::string> results;
            while (std::getline(lines, line)) {
                const auto j = nlohmann::json::parse(line);
                results[j["socket"].get<int>()] = j["result"].get<std::string>();
            }
            EXPECT_EQ(results, (std::map<int, std::string>{{0, "ok"}, {1, "failed"}})) << text;
        } else {
            const auto j = nlohmann::json::parse(text);
            EXPECT_EQ(j["channels"][0]["ok"], true) << text;
            EXPECT_EQ(j["channels"][1]["ok"], false) << text;
            EXPECT_EQ(j["channels"][1]["step"], rows[1].failStep) << text;
            EXPECT_EQ(j["channels"][1]["reason"], "stopped") << text;
        }
    }
}

// A closed terminal (SIGHUP) is an interrupt: production mode takes no more handsets, the job
// running finishes and is on record, and pelor ends as after a Ctrl-C.
TEST_F(ResultsCommand, AClosedTerminalIsAnInterruptAndTheRunningJobIsOnRecord) {
    const std::string code = MakeCodeFolder();
    SimOptions paced;
    paced.programLatencyPerBlock = std::chrono::milliseconds(100);
    std::string error;
    handsets_.push_back(SimHandset::StartOnPty(paced, &error));
    ASSERT_TRUE(handsets_.back()) << error;
    SimHandset& handset = *handsets_.back();
    const pid_t pid = StartPelor(
        dir_.path(), {"flash", "--continuous", "-p", handset.DevicePath(), "--code", code}, "out",
        {{"XDG_DATA_HOME", Data()}});
    ASSERT_TRUE(WaitUntil([&] { return handset.RequestCount() >= 6; }, std::chrono::seconds(20)));
    ::kill(pid, SIGHUP);
    EXPECT_EQ(WaitPelor(pid, std::chrono::seconds(20)), 0) << Slurp(dir_ / "out.err");
    const std::vector<JobRecord> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, "done");
}

// --- Against a line's server (scripts/test-results-pg starts one; PELOR_TEST_PG_URL) ---------

namespace {

class ResultsServerCommand : public ResultsCommand {
protected:
    void SetUp() override {
        const char* url = std::getenv("PELOR_TEST_PG_URL");
        url_ = url != nullptr ? url : "";
    }
    bool HaveServer() const { return !url_.empty(); }
#ifdef PELOR_HAVE_LIBPQ
    // The server's rows of a station.
    std::vector<JobRecord> OnServer(const std::string& station) {
        std::string error;
        auto store = PgResultsStore::Open(url_, &error);
        EXPECT_TRUE(store) << error;
        std::vector<JobRecord> rows;
        if (store) {
            EXPECT_TRUE(store->Load({"", station}, &rows, &error)) << error;
        }
        return rows;
    }
#endif
    std::string url_;
};

}  // namespace

// Production mode keeps the same record as a Download: eight handsets through eight sockets,
// one row each as its job ends, on the station and (where there is one) on the line's server.
TEST_F(ResultsServerCommand, ProductionModePutsEveryJobOnRecordLikeADownload) {
    const std::string code = MakeCodeFolder();
    const std::string station = "line-" + RESULTS_NewJobId().substr(0, 8);
    std::vector<std::string> args = {"flash", "--continuous", "--max-jobs", "8",         "--code",
                                     code,    "--delay",      "0",          "--station", station};
    if (HaveServer()) {
        args.push_back("--results");
        args.push_back(url_);
    }
    for (int ch = 0; ch < 8; ++ch) {
        args.push_back("-p");
        args.push_back(StartHandset(ch == 6 ? "refuse:INIT_AMSS" : "").DevicePath());
    }
    PelorRun r = Pelor(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("results:"), std::string::npos) << r.err;
    std::vector<JobRecord> rows = Rows();
    ASSERT_EQ(rows.size(), 8u) << r.out << r.err;
    std::sort(rows.begin(), rows.end(),
              [](const JobRecord& a, const JobRecord& b) { return a.channel < b.channel; });
    for (int ch = 0; ch < 8; ++ch) {
        const JobRecord& row = rows[ch];
        EXPECT_EQ(row.channel, ch);
        EXPECT_EQ(row.station, station);
        EXPECT_EQ(row.port, handsets_[ch]->DevicePath());
        EXPECT_EQ(row.images.size(), 3u);
        EXPECT_LT(row.startedAt, row.endedAt);
        EXPECT_EQ(row.result, ch == 6 ? "failed" : "done") << ch;
        EXPECT_EQ(row.bytesSent, ch == 6 ? 300 + 1200 : 300 + 1200 + 40000) << ch;
    }
    EXPECT_EQ(rows[6].failStep, "selection");
    EXPECT_EQ(rows[6].failReason, "refused");
    r = Pelor({"results", "--json"});
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["jobs"], 8);
    EXPECT_EQ(j["failures"], 1);
    EXPECT_EQ(j["sockets"].size(), 8u) << "the per-socket view of the line";

    // Kept on no record with --no-results.
    r = Pelor({"flash", "--continuous", "--max-jobs", "1", "--code", code, "--no-results",
               "--station", station, "--results", url_.empty() ? "postgresql://x/y" : url_, "-p",
               StartHandset().DevicePath()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Rows().size(), 8u);
#ifdef PELOR_HAVE_LIBPQ
    if (HaveServer()) {
        EXPECT_EQ(OnServer(station).size(), 8u);
    }
#endif
}

#ifdef PELOR_HAVE_LIBPQ
// A jobs table locked by another session for the whole run (a long migration): pelor flash
// ends within its bound after the last job in both modes, says once where the rows wait, and
// a later run sends them, each once.
TEST_F(ResultsServerCommand, ALockedJobsTableNeverHoldsPelorFlashAndItsRowsGoUpOnceLater) {
    if (!HaveServer()) GTEST_SKIP() << "no test server (scripts/test-results-pg starts one)";
    const std::string code = MakeCodeFolder();
    const std::string station = "lock-" + RESULTS_NewJobId().substr(0, 8);
    OnServer(station);  // the tables exist
    PgClient other(url_);
    ASSERT_TRUE(other.Ok()) << other.Error();
    ASSERT_EQ(other.Exec("BEGIN; LOCK TABLE pelor_jobs IN ACCESS EXCLUSIVE MODE"), "");
    std::vector<double> bounds;
    int waiting = 0;
    for (const bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "production mode" : "a Download");
        SimHandset& a = StartHandset();
        SimHandset& b = StartHandset();
        std::vector<std::string> args = {"flash",  "-p", a.DevicePath(), "-p",    b.DevicePath(),
                                         "--code", code, "--station",    station, "--results",
                                         url_};
        if (continuous) {
            args.insert(args.end(), {"--continuous", "--max-jobs", "2"});
        }
        const pid_t pid = StartPelor(dir_.path(), args, "out", {{"XDG_DATA_HOME", Data()}});
        ASSERT_TRUE(
            WaitUntil([&] { return a.Started() && b.Started(); }, std::chrono::seconds(30)));
        const auto lastGo = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitPelor(pid, std::chrono::seconds(30)), 0) << Slurp(dir_ / "out.err");
        bounds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - lastGo).count());
        EXPECT_LT(bounds.back(), 6.0) << "pelor was held by the server";
        const std::string err = Slurp(dir_ / "out.err");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        waiting += 2;  // the earlier run's wait too
        EXPECT_NE(err.find(std::to_string(waiting) + " job(s) wait on this station (in " +
                           Database() + ")"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find(RESULTS_MaskedTarget(url_)), std::string::npos) << err;
    }
    std::printf(
        "pelor flash ended %.2f s (a Download) and %.2f s (production mode) after the "
        "last GO with the jobs table locked\n",
        bounds[0], bounds[1]);
    RecordProperty("exit_after_last_go_download_s", std::to_string(bounds[0]));
    RecordProperty("exit_after_last_go_production_s", std::to_string(bounds[1]));
    EXPECT_EQ(other.Exec("SELECT count(*) FROM pelor_jobs WHERE station = '" + station + "'"), "0");
    ASSERT_EQ(other.Exec("ROLLBACK"), "");

    // The next run sends them with its own.
    const PelorRun r = Pelor({"flash", "-p", StartHandset().DevicePath(), "--code", code,
                              "--station", station, "--results", url_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("results:"), std::string::npos) << r.err;
    const std::vector<JobRecord> rows = OnServer(station);
    std::set<std::string> ids;
    for (const JobRecord& row : rows) ids.insert(row.jobId);
    EXPECT_EQ(rows.size(), 5u);
    EXPECT_EQ(ids.size(), 5u);
}
#endif
