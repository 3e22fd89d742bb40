// The pieces of a record: UTC times as text, job ids, the images' JSON, the settings' keys.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "results/job_record.h"
#include "results/results_settings.h"
#include "results/results_store.h"
#include "results/run_recording.h"
#include "support/temp_dir.h"

TEST(ResultsRecord, UtcTextsRoundTripAndMalformedOnesAreRefused) {
    for (std::int64_t ms : {0LL, 951782400000LL /* 2000-02-29 */, 1796668301123LL, -1LL}) {
        std::int64_t back = 0;
        ASSERT_TRUE(RESULTS_ParseUtc(RESULTS_FormatUtc(ms), &back)) << RESULTS_FormatUtc(ms);
        EXPECT_EQ(back, ms);
    }
    EXPECT_EQ(RESULTS_FormatUtc(951782400000LL), "2000-02-29T00:00:00.000Z");
    EXPECT_EQ(RESULTS_FormatUtc(-1), "1969-12-31T23:59:59.999Z");
    std::int64_t ms = 0;
    ASSERT_TRUE(RESULTS_ParseUtc("2026-12-07 18:31:41.5+00", &ms));
    EXPECT_EQ(RESULTS_FormatUtc(ms), "2026-12-07T18:31:41.500Z");
    for (const char* bad : {"", "2026-12-07", "2026-13-01T00:00:00Z", "2026-12-07T25:00:00Z",
                            "2026-12-07T10:00:00.Z", "2026-12-07T10:00:00Zjunk"}) {
        EXPECT_FALSE(RESULTS_ParseUtc(bad, &ms)) << bad;
    }
}

TEST(ResultsRecord, JobIdsAreRandomVersionFourUuids) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = RESULTS_NewJobId();
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(ResultsRecord, ImagesSurviveTheirJsonAndJunkIsRefused) {
    const std::vector<RecordedImage> images = {{"partition.mbn", 300, "ab"},
                                               {"name \"quoted\".mbn", 0, ""}};
    std::vector<RecordedImage> back;
    ASSERT_TRUE(RESULTS_ImagesFromJson(RESULTS_ImagesToJson(images), &back));
    EXPECT_EQ(back, images);
    EXPECT_FALSE(RESULTS_ImagesFromJson("{", &back));
    EXPECT_FALSE(RESULTS_ImagesFromJson("[1]", &back));
}

TEST(ResultsRecord, SettingsFileNamesServerAndStationAndTheCommandLineWins) {
    TempDir dir;
    const std::string ini = dir / "pelorw.ini";
    std::ofstream(ini) << "[PELOR]\nRESULTS=postgresql://db/line\nSTATION=bench-3\n";
    ResultsConfig c = RESULTS_Config(ini, "", "", false);
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.serverUrl, "postgresql://db/line");
    EXPECT_EQ(c.station, "bench-3");
    c = RESULTS_Config(ini, "postgresql://other/x", "bench-9", true);
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(c.serverUrl, "postgresql://other/x");
    EXPECT_EQ(c.station, "bench-9");
    std::ofstream(ini) << "[PELOR]\nRESULTS=off\n";
    c = RESULTS_Config(ini, "", "", false);
    EXPECT_FALSE(c.enabled);
    EXPECT_TRUE(c.serverUrl.empty());
    EXPECT_TRUE(RESULTS_Config(dir / "missing.ini", "", "", false).enabled);
}

// Every form in which the client library takes a password, and the ambiguous ones it would
// misread: the target shown keeps everything but the password.
TEST(ResultsRecord, NoFormOfPasswordIsEverShown) {
    struct Case {
        const char* target;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://line:s3cret@db.local:5432/results",
         "postgresql://line:***@db.local:5432/results"},
        {"postgresql://line@db/results", "postgresql://line@db/results"},
        {"postgresql://db/results?x=a@b", "postgresql://db/results?x=a@b"},
        {"postgresql:///pelor?host=/run/pg&user=pelor&password=Sekrit123",
         "postgresql:///pelor?host=/run/pg&user=pelor&password=***"},
        {"postgresql://pelor:S%40k%3Arit@db/pelor", "postgresql://pelor:***@db/pelor"},
        {"postgresql://pelor:Sek@rit@db/pelor", "postgresql://pelor:***@db/pelor"},
        {"postgresql://pelor:Se:kr:it@db/pelor", "postgresql://pelor:***@db/pelor"},
        {"postgresql://pelor:Se?krit@db/pelor", "postgresql://pelor:***@db/pelor"},
        {"postgresql://pelor:Se/krit@db/pelor", "postgresql://pelor:***@db/pelor"},
        {"postgresql://pelor:pw@db/x?application_name=a@b",
         "postgresql://pelor:***@db/x?application_name=a@b"},
        {"postgresql://db/x?pass%77ord=Sekrit", "postgresql://db/x?pass%77ord=***"},
        {"postgresql://db/x?PASSWORD=Sekrit", "postgresql://db/x?PASSWORD=***"},
        {"postgresql://db/x?password=Se&krit&user=u", "postgresql://db/x?password=***&user=u"},
        {"postgres://db/x?sslpassword=Sekrit", "postgres://db/x?sslpassword=***"},
        {"postgresql://pelor:Sekrit@db/x?password=Sekrit",
         "postgresql://pelor:***@db/x?password=***"},
        {"host=db user=pelor password=Sekrit dbname=pelor",
         "host=db user=pelor password=*** dbname=pelor"},
        {"host=db  password = 'Se kr\\'it' dbname=x", "host=db  password = *** dbname=x"},
        {"host=db password=Se\\ krit", "host=db password=***"},
        {"host=db password", "host=db password"},
        {"host=db password 'Sekrit'", "host=db password ***"},
        {"dbname=postgresql://u:Sekrit@db/x", "dbname=postgresql://u:***@db/x"},
        // Keyword/value text typed after a URL: white space separates its parameters too.
        {"postgresql:///pelor?host=/run/pg password=Sekrit123",
         "postgresql:///pelor?host=/run/pg password=***"},
        {"postgresql://db/x?user=u\tpassword=Se krit", "postgresql://db/x?user=u\tpassword=***"},
        // Not quite a URL, which the client library never reads: only the scheme and the host.
        {"POSTGRESQL://pelor:Sekrit123@db.line/pelor", "POSTGRESQL://***@db.line/pelor"},
        {"postgresql:/pelor:Sekrit123@db.line/pelor", "postgresql:/***@db.line/pelor"},
        {"pgsql://pelor:Sekrit123@db.line/pelor", "pgsql://***@db.line/pelor"},
        {" postgresql://pelor:Sekrit123@db.line/pelor", " postgresql://***@db.line/pelor"},
        {"pgsql://db.line/pelor?password=Sekrit", "pgsql://db.line/pelor***"},
        {"pelor:Sekrit@db.line", "pelor:***@db.line"},
        {"db.example:5432/line", "db.example:5432/line"},
        {"host=db postgresql://u:Sekrit@db/x", "host=db ***"},
    };
    for (const Case& c : cases) {
        const std::string shown = RESULTS_MaskedTarget(c.target);
        EXPECT_EQ(shown, c.shown) << c.target;
        EXPECT_EQ(shown.find("krit"), std::string::npos) << c.target;
    }
    // The client library's own messages quote what it read from the target: a password's tail
    // taken for a host, a token it could not decode.
    EXPECT_EQ(RESULTS_MaskedMessage("could not translate host name \"rit@db\" to address: "
                                    "Name or service not known",
                                    "postgresql://pelor:Sek@rit@db/x"),
              "could not translate host name \"***\" to address: Name or service not known");
    EXPECT_EQ(RESULTS_MaskedMessage("invalid percent-encoded token: \"Se%zzkrit\"",
                                    "postgresql:///x?password=Se%zzkrit"),
              "invalid percent-encoded token: \"***\"");
    EXPECT_EQ(RESULTS_MaskedMessage("connection to server on socket \"/run/pg/.s.PGSQL.5432\" "
                                    "failed: No such file or directory",
                                    "postgresql:///x?host=/run/pg&password=Sekrit"),
              "connection to server on socket \"/run/pg/.s.PGSQL.5432\" failed: No such file or "
              "directory");
    EXPECT_TRUE(RESULTS_IsServerUrl("postgres://db/x"));
    EXPECT_FALSE(RESULTS_IsServerUrl("mysql://db/x"));
}

#ifndef PELOR_HAVE_SQLITE
// Builds without SQLite (Windows): the station says once that it keeps no record, and counts.
TEST(ResultsRecord, ABuildWithoutAStoreSaysSoAndStillCounts) {
    TempDir dir;
    ResultsConfig c;
    c.databasePath = dir / "results.db";
    ResultsRecorder recorder(c);
    JobRecord done;
    done.result = kResultDone;
    recorder.Record(done);
    EXPECT_EQ(recorder.SessionDone(), 1);
    const std::vector<std::string> lines = recorder.TakeMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("without SQLite"), std::string::npos) << lines[0];
    EXPECT_TRUE(recorder.DatabasePath().empty());
}
#endif

#ifdef _WIN32
TEST(ResultsRecord, TheDeviceOfAComPortIsTheNameWindowsListsItBy) {
    EXPECT_EQ(RESULTS_StableDeviceName("\\\\.\\COM12"), "COM12");
    EXPECT_EQ(RESULTS_StableDeviceName("COM3"), "COM3");
}
#endif
