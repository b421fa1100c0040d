// Restore planning over scenarios of generated backup files: which sets a plan takes, in
// which order, what it reports, and the texts and T-SQL script made from it.

#include "uCommonUtils.h"
#include "uFixtureBuilder.h"
#include "uMemoryFile.h"
#include "uRestorePlan.h"
#include "uRestorePlanFiles.h"
#include "uRestorePlanText.h"
#include "uTextConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The text of plans read from the compressed form of the fixtures: every step line ends
// by saying so, and apart from that the text is what the plain fixtures give.
std::string AsPlainForm(std::string text)
{
    if (!FixturesCompressed())
        return text;
    const std::string mark = "  (compressed)";
    std::string plain;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        const bool step = line.size() > 6 && line.compare(0, 4, "    ") == 0 && std::isdigit(line[4]) &&
                          line.find("FILE = ") != std::string::npos;
        if (step) {
            EXPECT_TRUE(line.ends_with(mark)) << line;
            if (line.ends_with(mark))
                line.erase(line.size() - mark.size());
        }
        plain += line;
        if (end < text.size())
            plain += '\n';
        at = end + 1;
    }
    return plain;
}

// Times are minutes after midnight of 4 March 2021; LSNs are small plain numbers.
TMTFDateParts At(int minutes)
{
    return {2021, 3, 4, minutes / 60, minutes % 60, 0};
}

TDateTime Time(int minutes)
{
    return ExpectedDate(At(minutes));
}

TPlanSetSpec Backup(char type, uint32_t id, uint64_t first, uint64_t last, int endMinute)
{
    return PlanSetAt(type, id, first, last, endMinute);
}

TPlanSetSpec Full(uint32_t id, uint64_t first, uint64_t last, int endMinute)
{
    return Backup('D', id, first, last, endMinute);
}

TPlanSetSpec Log(uint32_t id, uint64_t first, uint64_t last, int endMinute)
{
    return Backup('L', id, first, last, endMinute);
}

// A differential on the full `base` (whose id and checkpoint LSN it names).
TPlanSetSpec Diff(uint32_t id, const TPlanSetSpec& base, uint64_t first, uint64_t last, int endMinute)
{
    TPlanSetSpec s = Backup('I', id, first, last, endMinute);
    s.DifferentialBaseGUID = base.BackupSetGUID;
    s.DatabaseBackupLSN = base.CheckpointLSN;
    return s;
}

template <typename F> TPlanSetSpec With(TPlanSetSpec s, F change)
{
    change(s);
    return s;
}

struct TScenarioFile {
    std::string Name;
    std::vector<TPlanSetSpec> Sets;  // appended in order: positions 1, 2, 3 ...
    int32_t StripeCount = 1;
    int32_t StripeSequence = 1;
    // Bytes cut off the end, as a copy that stopped early: 200 take the last set's end
    // block and the block before it, leaving every header of the set readable.
    size_t CutBytes = 0;
    // The media password algorithm of a media set written WITH MEDIAPASSWORD, 0 for none.
    uint16_t MediaPasswordAlgorithm = 0;
};

std::vector<uint8_t> FileBytes(const TScenarioFile& file)
{
    std::vector<TBackupSetSpec> sets;
    for (size_t i = 0; i < file.Sets.size(); ++i) {
        TPlanSetSpec spec = file.Sets[i];
        spec.Position = static_cast<uint16_t>(i + 1);
        sets.push_back(PlanSet(spec));
    }
    TTapeSpec tape;
    if (file.MediaPasswordAlgorithm != 0) {
        tape.PasswordAlgorithm = file.MediaPasswordAlgorithm;
        tape.MediaPasswordHash = std::vector<uint8_t>(20, 0xA5);
    }
    TFixtureBuilder b;
    b.BackupFile(sets, Stripe(file.StripeCount, file.StripeSequence), tape);
    b.Data.resize(b.Data.size() - file.CutBytes);
    return b.Data;
}

std::vector<TPlanFile> ReadScenario(const std::vector<TScenarioFile>& scenario)
{
    auto api = std::make_shared<TMemoryFileApi>();
    for (const TScenarioFile& file : scenario)
        api->Add(file.Name, FixtureForm(FileBytes(file)));
    std::vector<TPlanFile> files;
    for (const TScenarioFile& file : scenario) {
        TReadOptions options;
        options.Api = api;
        files.push_back({file.Name, ReadBackupFile(Utf8ToUtf16(file.Name), options)});
    }
    return files;
}

// "full a.bak+b.bak #1": a step as the expectations state it.
std::string StepText(const TPlanStep& step)
{
    std::string files;
    for (const std::string& file : step.Files)
        files += (files.empty() ? "" : "+") + file;
    return std::string(PlanStepKindName(step.Kind)) + " " + files + " #" + std::to_string(step.Position);
}

struct TScenario {
    std::string Name;
    std::vector<TScenarioFile> Files;
    std::optional<int> AtMinute;
    std::optional<TPlanVersion> TargetVersion;
    // Expectations for the first database (by name, then binding ID).
    std::vector<std::string> Steps;
    bool Complete = true;
    std::vector<std::string> Findings;  // "severity code", in order
    std::vector<std::string> Unused;    // "file #position"
    size_t Databases = 1;
};

void PrintTo(const TScenario& s, std::ostream* os)
{
    *os << s.Name;
}

const TPlanSetSpec F1 = Full(1, 100, 120, 60);
const TPlanSetSpec F1Simple = With(F1, [](TPlanSetSpec& s) { s.RecoveryModelCode = 8; });

std::vector<TScenario> Scenarios()
{
    std::vector<TScenario> list;
    list.push_back({"FullDifferentialLogs",
                    {{"full.bak", {F1}},
                     {"diff.bak", {Diff(2, F1, 300, 320, 180)}},
                     {"log.trn", {Log(11, 90, 200, 120), Log(12, 200, 400, 240), Log(13, 400, 500, 300)}}},
                    {},
                    {},
                    {"full full.bak #1", "differential diff.bak #1", "log log.trn #2", "log log.trn #3"},
                    true,
                    {},
                    {"log.trn #1"}});
    list.push_back({"TwoDifferentialsOnOneFullTakeTheLatest",
                    {{"full.bak", {F1}},
                     {"diff.bak", {Diff(2, F1, 300, 320, 180), Diff(3, F1, 400, 420, 250)}},
                     {"log.trn", {Log(11, 100, 300, 120), Log(12, 300, 450, 240), Log(13, 450, 500, 300)}}},
                    {},
                    {},
                    {"full full.bak #1", "differential diff.bak #2", "log log.trn #2", "log log.trn #3"},
                    true,
                    {},
                    {"log.trn #1", "diff.bak #1"}});
    list.push_back({"NewerFullWithoutDifferentialsNeedsFewerSteps",
                    {{"full1.bak", {F1}},
                     {"diff1.bak", {Diff(2, F1, 300, 320, 180)}},
                     {"full2.bak", {Full(3, 400, 420, 250)}},
                     {"log.trn", {Log(11, 100, 300, 120), Log(12, 300, 450, 240), Log(13, 450, 600, 300)}}},
                    {},
                    {},
                    {"full full2.bak #1", "log log.trn #2", "log log.trn #3"},
                    true,
                    {},
                    {"full1.bak #1", "log.trn #1", "diff1.bak #1"}});
    // The copy-only full is newer, but the differential is based on the full before it;
    // a planner that paired them would restore in four steps from the copy-only full.
    list.push_back({"CopyOnlyFullIsNoDifferentialBase",
                    {{"full.bak", {F1}},
                     {"copy.bak", {With(Full(4, 200, 220, 100), [](TPlanSetSpec& s) { s.CopyOnly = true; })}},
                     {"diff.bak", {Diff(2, F1, 300, 320, 180)}},
                     {"log.trn",
                      {Log(11, 100, 230, 90), Log(12, 230, 260, 110), Log(13, 260, 300, 150),
                       Log(14, 300, 330, 190), Log(15, 330, 400, 230)}}},
                    {},
                    {},
                    {"full full.bak #1", "differential diff.bak #1", "log log.trn #4", "log log.trn #5"},
                    true,
                    {},
                    {"copy.bak #1", "log.trn #1", "log.trn #2", "log.trn #3"}});
    list.push_back(
        {"CopyOnlyLogDoesNotBreakTheChain",
         {{"full.bak", {F1}},
          {"log.trn",
           {Log(11, 100, 200, 90), With(Log(12, 200, 250, 100), [](TPlanSetSpec& s) { s.CopyOnly = true; }),
            Log(13, 200, 300, 120), Log(14, 300, 400, 150)}}},
         {},
         {},
         {"full full.bak #1", "log log.trn #1", "log log.trn #3", "log log.trn #4"},
         true,
         {},
         {"log.trn #2"}});
    list.push_back({"MissingLogBridgedByLaterDifferential",
                    {{"full.bak", {F1}},
                     {"diff.bak", {Diff(2, F1, 310, 350, 200)}},
                     {"log.trn", {Log(11, 100, 200, 90), Log(13, 300, 400, 240), Log(14, 400, 500, 300)}}},
                    {},
                    {},
                    {"full full.bak #1", "differential diff.bak #1", "log log.trn #2", "log log.trn #3"},
                    true,
                    {},
                    {"log.trn #1"}});
    list.push_back({"MissingLogLeavesAGap",
                    {{"full.bak", {F1}}, {"log.trn", {Log(11, 100, 200, 90), Log(13, 300, 400, 240)}}},
                    {},
                    {},
                    {"full full.bak #1", "log log.trn #1"},
                    false,
                    {"error log-gap"},
                    {"log.trn #2"}});
    list.push_back({"StripeMissingFromNewestFullFallsBackToOlderFull",
                    {{"old-1.bak", {F1}, 2, 1},
                     {"old-2.bak", {F1}, 2, 2},
                     {"new-1.bak", {Full(3, 400, 420, 250)}, 2, 1},
                     {"log.trn", {Log(11, 100, 300, 120), Log(12, 300, 450, 240)}}},
                    {},
                    {},
                    {"full old-1.bak+old-2.bak #1", "log log.trn #1", "log log.trn #2"},
                    true,
                    {"warning missing-stripe"},
                    {"new-1.bak #1"}});
    // Copies of a stripe count once; the stripes go in family order, not in name order.
    list.push_back({"DuplicateStripeCopiesCountOnce",
                    {{"a-second.bak", {F1}, 2, 2},
                     {"b-first.bak", {F1}, 2, 1},
                     {"c-second-copy.bak", {F1}, 2, 2},
                     {"log.trn", {Log(11, 100, 200, 90)}}},
                    {},
                    {},
                    {"full b-first.bak+a-second.bak #1", "log log.trn #1"},
                    true,
                    {},
                    {"c-second-copy.bak #1"}});
    list.push_back({"LogBeginsBeforeTheFullItFollows",
                    {{"full.bak", {Full(1, 150, 200, 60)}},
                     {"log.trn", {Log(11, 100, 250, 90), Log(12, 250, 300, 120)}}},
                    {},
                    {},
                    {"full full.bak #1", "log log.trn #1", "log log.trn #2"},
                    true,
                    {},
                    {}});
    list.push_back({"LogThatEndsInsideTheFullIsSkipped",
                    {{"full.bak", {Full(1, 150, 200, 60)}},
                     {"log.trn", {Log(11, 100, 180, 50), Log(12, 180, 260, 120)}}},
                    {},
                    {},
                    {"full full.bak #1", "log log.trn #2"},
                    true,
                    {},
                    {"log.trn #1"}});
    list.push_back({"PointInTimeBetweenTwoLogs",
                    {{"full.bak", {F1}},
                     {"log.trn", {Log(11, 100, 200, 120), Log(12, 200, 300, 180), Log(13, 300, 400, 240)}}},
                    150,
                    {},
                    {"full full.bak #1", "log log.trn #1", "log log.trn #2"},
                    true,
                    {},
                    {"log.trn #3"}});
    list.push_back({"PointInTimeBeforeTheFirstFullEnds",
                    {{"full.bak", {F1}}, {"log.trn", {Log(11, 100, 200, 120)}}},
                    30,
                    {},
                    {},
                    false,
                    {"error no-full-backup"},
                    {"full.bak #1", "log.trn #1"}});
    list.push_back(
        {"SimpleModelHasNoLogsAndNoPointInTime",
         {{"full.bak", {F1Simple}},
          {"diff.bak",
           {With(Diff(2, F1Simple, 300, 320, 180), [](TPlanSetSpec& s) { s.RecoveryModelCode = 8; })}}},
         200,
         {},
         {"full full.bak #1", "differential diff.bak #1"},
         false,
         {"error no-point-in-time"},
         {}});
    list.push_back({"TwoDatabasesOfOneNameArePlannedApart",
                    {{"a.bak", {F1}},
                     {"b.bak",
                      {With(Full(7, 5000, 5100, 90),
                            [](TPlanSetSpec& s) {
                                s.BindingID = NumberedGuid(0x10, 99);
                                s.ServerName = u"OTHERHOST";
                            })}},
                     {"a.trn", {Log(11, 100, 200, 100)}}},
                    {},
                    {},
                    {"full a.bak #1", "log a.trn #1"},
                    true,
                    {},
                    {},
                    2});
    list.push_back({"DifferentialWithoutItsBase",
                    {{"full.bak", {F1}}, {"diff.bak", {Diff(2, Full(9, 50, 60, 30), 300, 320, 180)}}},
                    {},
                    {},
                    {"full full.bak #1"},
                    false,
                    {"error target-not-reached", "warning missing-differential-base"},
                    {"diff.bak #1"}});
    list.push_back(
        {"LogsOfAnotherRecoveryForkDoNotFollow",
         {{"full.bak", {F1}},
          {"log.trn",
           {Log(11, 100, 200, 90), With(Log(12, 200, 300, 120),
                                        [](TPlanSetSpec& s) { s.RecoveryForkID = NumberedGuid(0x20, 2); })}}},
         {},
         {},
         {"full full.bak #1", "log log.trn #1"},
         false,
         {"error recovery-fork"},
         {"log.trn #2"}});
    list.push_back(
        {"FlagsOfTheSetsUsedAreReported",
         {{"full.bak",
           {With(F1,
                 [](TPlanSetSpec& s) {
                     s.Damaged = true;
                     s.VersionMajor = 16;
                 })}},
          {"log.trn",
           {With(Log(11, 100, 200, 90),
                 [](TPlanSetSpec& s) {
                     s.Password = u"secret";
                     s.IncompleteMetadata = true;
                 })}}},
         {},
         TPlanVersion{15, 0},
         {"full full.bak #1", "log log.trn #1"},
         false,
         {"error newer-version", "error damaged-set", "warning incomplete-metadata", "warning password"},
         {}});
    list.push_back({"BulkLoggedLogCannotHoldTheStop",
                    {{"full.bak", {F1}},
                     {"log.trn",
                      {With(Log(11, 100, 200, 120),
                            [](TPlanSetSpec& s) {
                                s.BulkLogged = true;
                                s.RecoveryModelCode = 4;
                            })}}},
                    100,
                    {},
                    {"full full.bak #1", "log log.trn #1"},
                    false,
                    {"error bulk-logged-stop"},
                    {}});
    // A missing stripe of the newest log is no longer a set the plan can do without.
    list.push_back({"MissingStripeOfTheNewestLogLeavesThePlanIncomplete",
                    {{"full.bak", {F1}},
                     {"log.trn", {Log(11, 100, 200, 90)}},
                     {"log2-1.trn", {Log(12, 200, 300, 120)}, 2, 1}},
                    {},
                    {},
                    {"full full.bak #1", "log log.trn #1"},
                    false,
                    {"error missing-stripe"},
                    {"log2-1.trn #1"}});
    // The cut copy comes first by name; the intact one must still be the one restored.
    list.push_back(
        {"CutCopyBesideAnIntactCopyIsNotUsed",
         {{"a-cut.bak", {F1}, 1, 1, 200}, {"b-whole.bak", {F1}}, {"log.trn", {Log(11, 100, 200, 90)}}},
         {},
         {},
         {"full b-whole.bak #1", "log log.trn #1"},
         true,
         {},
         {"a-cut.bak #1"}});
    list.push_back({"OnlyACutCopyOfTheFullLeavesNoPlan",
                    {{"cut.bak", {F1}, 1, 1, 200}, {"log.trn", {Log(11, 100, 200, 90)}}},
                    {},
                    {},
                    {},
                    false,
                    {"error no-full-backup", "error cut-copy"},
                    {"cut.bak #1", "log.trn #1"}});
    list.push_back(
        {"CutCopyOfTheNewestLogIsAnError",
         {{"full.bak", {F1}}, {"log.trn", {Log(11, 100, 200, 90), Log(12, 200, 300, 120)}, 1, 1, 200}},
         {},
         {},
         {"full full.bak #1", "log log.trn #1"},
         false,
         {"error cut-copy"},
         {"log.trn #2"}});
    // A restore to LSN 300 at the end of log 12 started fork 2; log 13 went on along the old
    // fork before that and reaches furthest, but the newest backups are on fork 2.
    const TGUID fork2 = NumberedGuid(0x20, 2);
    list.push_back(
        {"LatestPointFollowsTheForkOfTheNewestBackups",
         {{"full.bak", {F1}},
          {"log.trn",
           {Log(11, 100, 200, 90), Log(12, 200, 300, 120), Log(13, 300, 400, 150),
            With(Log(21, 300, 350, 200),
                 [&](TPlanSetSpec& s) {
                     s.RecoveryForkID = fork2;
                     s.ForkPointLSN = 300;
                 }),
            With(Log(22, 350, 380, 240), [&](TPlanSetSpec& s) { s.RecoveryForkID = fork2; })}}},
         {},
         {},
         {"full full.bak #1", "log log.trn #1", "log log.trn #2", "log log.trn #4", "log log.trn #5"},
         true,
         {"warning abandoned-fork"},
         {"log.trn #3"}});
    // 2008 cannot restore a 2008 R2 backup, and 2016 no longer restores a 2005 one.
    const TPlanSetSpec r2 = With(F1, [](TPlanSetSpec& s) {
        s.VersionMajor = 10;
        s.VersionMinor = 50;
    });
    list.push_back({"MinorVersionCountsForANewerBackup",
                    {{"full.bak", {r2}}},
                    {},
                    TPlanVersion{10, 0},
                    {"full full.bak #1"},
                    false,
                    {"error newer-version"},
                    {}});
    list.push_back({"SameMinorVersionRestores",
                    {{"full.bak", {r2}}},
                    {},
                    TPlanVersion{10, 50},
                    {"full full.bak #1"},
                    true,
                    {},
                    {}});
    list.push_back({"BackupTooOldForTheTargetIsAnError",
                    {{"full.bak", {With(F1, [](TPlanSetSpec& s) { s.VersionMajor = 9; })}}},
                    {},
                    TPlanVersion{13, 0},
                    {"full full.bak #1"},
                    false,
                    {"error older-version"},
                    {}});
    list.push_back({"MasterIsPlannedWithWhatItNeeds",
                    {{"master.bak",
                      {With(F1,
                            [](TPlanSetSpec& s) {
                                s.DatabaseName = u"MASTER";
                                s.RecoveryModelCode = 8;
                            })}}},
                    {},
                    {},
                    {"full master.bak #1"},
                    true,
                    {"warning system-database"},
                    {}});
    list.push_back({"SnapshotFullIsRestoredFromItsMetadata",
                    {{"snap.bak", {With(F1, [](TPlanSetSpec& s) { s.Snapshot = true; })}}},
                    {},
                    {},
                    {"full snap.bak #1"},
                    true,
                    {"warning snapshot-backup"},
                    {}});
    list.push_back({"PartialBackupIsNamedAsSuch",
                    {{"partial.bak", {Backup('P', 1, 100, 120, 60)}}},
                    {},
                    {},
                    {},
                    false,
                    {"error partial-backups-only"},
                    {"partial.bak #1"}});
    list.push_back({"MediaPasswordOfTheFullIsReported",
                    {{"passwd.bak", {F1}, 1, 1, 0, 5}, {"log.trn", {Log(11, 100, 200, 90)}}},
                    {},
                    {},
                    {"full passwd.bak #1", "log log.trn #1"},
                    true,
                    {"warning media-password"},
                    {}});
    // A restore that stopped at LSN 250, inside log 12, began fork 2 there.
    list.push_back({"ForkPointInsideALogIsNamed",
                    {{"full.bak", {F1}},
                     {"log.trn",
                      {Log(11, 100, 200, 90), Log(12, 200, 300, 120),
                       With(Log(21, 250, 350, 200),
                            [&](TPlanSetSpec& s) {
                                s.RecoveryForkID = fork2;
                                s.ForkPointLSN = 250;
                            })}}},
                    {},
                    {},
                    {"full full.bak #1", "log log.trn #1"},
                    false,
                    {"error fork-inside-log", "warning abandoned-fork"},
                    {"log.trn #2", "log.trn #3"}});
    // Before the restore that started fork 2, log 13 was the live branch and holds the time.
    list.push_back({"PointInTimeBeforeARestoreFollowsTheOldFork",
                    std::find_if(list.begin(), list.end(),
                                 [](const TScenario& s) {
                                     return s.Name == "LatestPointFollowsTheForkOfTheNewestBackups";
                                 })
                        ->Files,
                    140,
                    {},
                    {"full full.bak #1", "log log.trn #1", "log log.trn #2", "log log.trn #3"},
                    true,
                    {},
                    {"log.trn #4", "log.trn #5"}});
    list.push_back({"RenamedDatabaseIsOnePlanUnderItsNewestName",
                    {{"full.bak", {With(F1, [](TPlanSetSpec& s) { s.DatabaseName = u"SalesOld"; })}},
                     {"log.trn", {Log(11, 100, 200, 90)}}},
                    {},
                    {},
                    {"full full.bak #1", "log log.trn #1"},
                    true,
                    {"warning renamed"},
                    {}});
    return list;
}

class RestorePlanScenario : public testing::TestWithParam<TScenario> {};

TEST_P(RestorePlanScenario, PlansTheExpectedSteps)
{
    const TScenario& s = GetParam();
    TPlanOptions options;
    if (s.AtMinute)
        options.At = Time(*s.AtMinute);
    if (s.TargetVersion)
        options.TargetVersion = *s.TargetVersion;
    const TRestorePlans plans = PlanRestores(ReadScenario(s.Files), options);
    ASSERT_EQ(plans.Databases.size(), s.Databases);
    EXPECT_TRUE(plans.Skipped.empty());
    const TDatabasePlan& plan = plans.Databases.front();

    std::vector<std::string> steps, findings, unused;
    for (const TPlanStep& step : plan.Steps)
        steps.push_back(StepText(step));
    for (const TPlanFinding& finding : plan.Findings) {
        findings.push_back(std::string(FindingSeverityName(finding.Severity)) + " " + finding.Code);
        EXPECT_FALSE(finding.Message.empty()) << finding.Code;
    }
    for (const TPlanUnused& u : plan.Unused) {
        unused.push_back(u.File + " #" + std::to_string(u.Position));
        EXPECT_FALSE(u.Reason.empty()) << u.File;
    }
    EXPECT_EQ(steps, s.Steps);
    EXPECT_EQ(plan.Complete, s.Complete);
    EXPECT_EQ(findings, s.Findings);
    EXPECT_EQ(unused, s.Unused);
    // A point-in-time plan stops every step at the time, unless the model forbids it.
    const bool stops = s.AtMinute && plan.RecoveryModel != "SIMPLE";
    for (const TPlanStep& step : plan.Steps) {
        ASSERT_EQ(step.StopAt.has_value(), stops) << StepText(step);
        if (stops) {
            EXPECT_EQ(*step.StopAt, Time(*s.AtMinute));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RestorePlanScenario, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<TScenario>& info) { return info.param.Name; });

const TScenario& Named(const std::string& name)
{
    static const std::vector<TScenario> all = Scenarios();
    for (const TScenario& s : all)
        if (s.Name == name)
            return s;
    throw std::runtime_error("no scenario " + name);
}

TRestorePlans PlanNamed(const std::string& name, const TPlanOptions& options = {})
{
    return PlanRestores(ReadScenario(Named(name).Files), options);
}

TEST(RestorePlan, TargetAndReachAreLSNsNotDates)
{
    // The full and its differential carry the same second; the LSNs still order them.
    const TPlanSetSpec full = Full(1, 100, 120, 60);
    const TRestorePlans plans =
        PlanRestores(ReadScenario({{"full.bak", {full}}, {"diff.bak", {Diff(2, full, 130, 140, 60)}}}));
    ASSERT_EQ(plans.Databases.size(), 1u);
    const TDatabasePlan& plan = plans.Databases[0];
    EXPECT_EQ(ToString(plan.TargetLSN), "140");
    ASSERT_TRUE(plan.RestoresToLSN);
    EXPECT_EQ(ToString(*plan.RestoresToLSN), "140");
    EXPECT_EQ(plan.RestoresToTime, Time(60));
    ASSERT_EQ(plan.Steps.size(), 2u);
    EXPECT_EQ(plan.Steps[1].Kind, TPlanStepKind::Differential);
}

TEST(RestorePlan, LogGapNamesTheLostRangeAndTheLastPoint)
{
    const TRestorePlans plans = PlanNamed("MissingLogLeavesAGap");
    const TDatabasePlan& plan = plans.Databases.at(0);
    ASSERT_EQ(plan.Findings.size(), 1u);
    const std::string& message = plan.Findings[0].Message;
    for (const char* part : {"LSN 200 to 300", "2021-03-04T01:30:00", "2021-03-04T03:59:00", "log.trn",
                             "restored up to LSN 200"})
        EXPECT_NE(message.find(part), std::string::npos) << part << " in: " << message;
    EXPECT_EQ(ToString(*plan.RestoresToLSN), "200");
    EXPECT_EQ(ToString(plan.TargetLSN), "400");
}

TEST(RestorePlan, MissingStripeNamesTheSequenceNumbers)
{
    const TRestorePlans plans = PlanNamed("StripeMissingFromNewestFullFallsBackToOlderFull");
    const std::string& message = plans.Databases.at(0).Findings.at(0).Message;
    EXPECT_NE(message.find("1 of its 2 stripes: stripe 2 is missing"), std::string::npos) << message;
    EXPECT_NE(message.find("new-1.bak"), std::string::npos) << message;
}

TEST(RestorePlan, PointInTimeRestoresToTheTimeWithoutAnLSN)
{
    TPlanOptions options;
    options.At = Time(150);
    const TDatabasePlan plan = PlanNamed("PointInTimeBetweenTwoLogs", options).Databases.at(0);
    EXPECT_FALSE(plan.RestoresToLSN);
    EXPECT_EQ(plan.RestoresToTime, Time(150));
    ASSERT_TRUE(plan.TargetTime);
}

TEST(RestorePlan, SkipsWhatIsNoBackupAndKeepsTheRest)
{
    auto api = std::make_shared<TMemoryFileApi>();
    TFixtureBuilder backup;
    backup.BackupFile({PlanSet(F1)});
    api->Add("full.bak", backup.Data);
    api->Add("notes.txt", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
    TFixtureBuilder mediaOnly;
    mediaOnly.MediaHeader();
    api->Add("empty.bak", mediaOnly.Data);
    std::vector<uint8_t> future = {'M', 'S', 'S', 'Q', 'L', 'B', 'A', 'K', 9, 0, 0, 0, 3, 0, 0, 0};
    future.resize(1024);
    api->Add("future.bak", future);
    std::vector<TPlanFile> files;
    for (const char* name : {"notes.txt", "full.bak", "empty.bak", "gone.bak", "future.bak"}) {
        TReadOptions options;
        options.Api = api;
        files.push_back({name, ReadBackupFile(Utf8ToUtf16(name), options)});
    }
    const TRestorePlans plans = PlanRestores(files);
    ASSERT_EQ(plans.Databases.size(), 1u);
    EXPECT_TRUE(plans.Databases[0].Complete);
    ASSERT_EQ(plans.Skipped.size(), 4u);
    EXPECT_EQ(plans.Skipped[0].File, "notes.txt");
    EXPECT_NE(plans.Skipped[0].Reason.find("tape header"), std::string::npos);
    EXPECT_EQ(plans.Skipped[1].File, "empty.bak");
    EXPECT_EQ(plans.Skipped[1].Reason, "holds no backup set");
    EXPECT_EQ(plans.Skipped[2].File, "gone.bak");
    // The reader's line carries the time and the step that failed; the reason keeps neither.
    EXPECT_EQ(plans.Skipped[2].Reason.substr(0, 21), "could not be opened: ");
    EXPECT_EQ(plans.Skipped[2].Reason.find(" error: "), std::string::npos) << plans.Skipped[2].Reason;
    EXPECT_EQ(plans.Skipped[2].Reason.find("20"), std::string::npos) << plans.Skipped[2].Reason;
    // A compressed backup is never called "not a backup".
    EXPECT_EQ(plans.Skipped[3].File, "future.bak");
    EXPECT_EQ(plans.Skipped[3].Reason,
              "a compressed backup that could not be read: its version, 9, is one this reader does not know");
}

TEST(RestorePlan, DatabaseOptionRestrictsThePlans)
{
    TPlanOptions options;
    options.Database = u"Other";
    EXPECT_TRUE(PlanNamed("FullDifferentialLogs", options).Databases.empty());
    options.Database = u"Sales";
    EXPECT_EQ(PlanNamed("FullDifferentialLogs", options).Databases.size(), 1u);
}

struct TTimeCase {
    const char* Text;
    bool Valid;
};

struct TVersionCase {
    const char* Text;
    std::optional<TPlanVersion> Expected;
};

TEST(RestorePlan, ParsesVersionsOfMajorAndMinor)
{
    const TVersionCase cases[] = {{"15", TPlanVersion{15, 0}},   {"10.50", TPlanVersion{10, 50}},
                                  {"10.0", TPlanVersion{10, 0}}, {"10.", std::nullopt},
                                  {"x", std::nullopt},           {"10.50.1600", std::nullopt},
                                  {"-1", std::nullopt},          {"", std::nullopt}};
    for (const TVersionCase& c : cases)
        EXPECT_EQ(ParsePlanVersion(c.Text), c.Expected) << c.Text;
}

TEST(RestorePlan, ParsesOnlyWholeIsoTimes)
{
    const TTimeCase cases[] = {{"2021-03-04T02:30:00", true},  {"2021-03-04 02:30:00", true},
                               {"2021-02-29T02:30:00", false}, {"2021-03-04T24:00:00", false},
                               {"2021-03-04T02:30", false},    {"2021-03-04T02:30:00Z", false},
                               {"2021/03/04T02:30:00", false}, {"", false}};
    for (const TTimeCase& c : cases) {
        const std::optional<TDateTime> parsed = ParsePlanTime(c.Text);
        EXPECT_EQ(parsed.has_value(), c.Valid) << c.Text;
        if (parsed) {
            EXPECT_EQ(PlanTimeText(*parsed), "2021-03-04T02:30:00") << c.Text;
        }
    }
}

// A folder that goes away while the search runs, and a link to a folder: each is named
// with its reason, and the search goes on with the rest.
TEST(FindPlanInputs, NamesTheFoldersItSkipsAndSearchesTheRest)
{
    namespace fs = std::filesystem;
    TTempDir dir;
    for (const char* folder : {"a", "gone", "z"}) {
        fs::create_directories(dir.Path(folder));
        std::ofstream(dir.Path(std::string(folder) + "/x.bak")) << "x";
    }
    fs::create_directory_symlink(dir.Path("a"), dir.Path("link"));
    const TPlanInputs found = FindPlanInputs({dir.Dir()}, [&](const std::string& folder) {
        if (folder == dir.Path("a"))
            fs::remove_all(dir.Path("gone"));
    });
    EXPECT_EQ(found.Files, (std::vector<std::string>{dir.Path("a/x.bak"), dir.Path("z/x.bak")}));
    ASSERT_EQ(found.Problems.size(), 2u);
    EXPECT_EQ(found.Problems[0].File, dir.Path("gone"));
    EXPECT_EQ(found.Problems[0].Reason, "folder skipped: No such file or directory");
    EXPECT_EQ(found.Problems[1].File, dir.Path("link"));
    EXPECT_EQ(found.Problems[1].Reason, "folder skipped: a link to a folder, not followed");
}

// Several readers at once: the reports still come back in the order of the files, and a
// callback that answers false stops the reading.
TEST(ReadPlanFiles, KeepsTheOrderOfTheFilesAndStopsWhenAsked)
{
    TTempDir dir;
    std::vector<std::string> paths;
    for (uint32_t i = 1; i <= 6; ++i) {
        TFixtureBuilder b;
        b.BackupFile({PlanSet(Log(i, 100 * i, 100 * i + 100, 60 + static_cast<int>(i)))});
        paths.push_back(dir.Path("log" + std::to_string(i) + ".trn"));
        b.WriteTo(paths.back());
    }
    size_t calls = 0;
    const std::vector<TPlanFile> all =
        ReadPlanFiles(paths, 3, [&](const TPlanFile& file, size_t done, size_t total) {
            ++calls;
            EXPECT_TRUE(file.Report.Opened) << file.Path;
            EXPECT_EQ(done, calls);
            EXPECT_EQ(total, paths.size());
            return true;
        });
    EXPECT_EQ(calls, paths.size());
    ASSERT_EQ(all.size(), paths.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].Path, paths[i]);
        ASSERT_EQ(all[i].Report.Sets.size(), 1u) << paths[i];
        EXPECT_EQ(ToString(all[i].Report.Sets[0].Header.FirstLSN), std::to_string(100 * (i + 1)));
    }

    const std::vector<TPlanFile> stopped =
        ReadPlanFiles(paths, 1, [](const TPlanFile&, size_t done, size_t) { return done < 2; });
    ASSERT_EQ(stopped.size(), paths.size());
    for (size_t i = 0; i < stopped.size(); ++i) {
        EXPECT_EQ(stopped[i].Path, paths[i]);
        EXPECT_EQ(stopped[i].Report.Opened, i < 2) << i;
        EXPECT_EQ(stopped[i].Report.Cancelled, i >= 2) << i;
    }
}

// The script, checked to the character for a few plans.

// Every script opens so: sqlcmd stops at the first error, and a run outside SQLCMD mode,
// where the first batch is a syntax error, runs nothing after it.
const std::string Opening =
    ":on error exit\n"
    ":setvar TarnwickSqlcmdMode \"on\"\n"
    "GO\n"
    "-- Written by tarnwick-plan for sqlcmd, or the query window in SQLCMD mode: it stops at the\n"
    "-- first error. Run without SQLCMD mode, the lines above fail and the batch below turns\n"
    "-- NOEXEC on, so that nothing at all is run.\n"
    "IF N'$(TarnwickSqlcmdMode)' <> N'on'\n"
    "BEGIN\n"
    "    RAISERROR(N'This script needs SQLCMD mode (sqlcmd, or SQLCMD Mode in the query window) to stop at "
    "the "
    "first error. Nothing was run.', 16, 1);\n"
    "    SET NOEXEC ON;\n"
    "END\n"
    "GO\n"
    "USE master;\n"
    "GO\n";

TEST(RestoreScript, FullDifferentialLogsWithMovesAndReplace)
{
    TScriptOptions options;
    options.DataDir = "D:\\Data";
    options.LogDir = "/var/opt/mssql/log/";
    options.Replace = true;
    EXPECT_EQ(
        RestoreScript(PlanNamed("FullDifferentialLogs"), options),
        Opening +
            "-- Sales from SQLHOST01\\PROD: restores to LSN 500, 2021-03-04T05:00:00 (the target)\n"
            "RESTORE DATABASE [Sales] FROM DISK = N'full.bak' WITH FILE = 1, MOVE N'Sales' TO "
            "N'D:\\Data\\Sales.mdf', MOVE N'Sales_log' TO N'/var/opt/mssql/log/Sales_log.ldf', REPLACE, "
            "NORECOVERY, STATS = 10;\n"
            "GO\n"
            "RESTORE DATABASE [Sales] FROM DISK = N'diff.bak' WITH FILE = 1, NORECOVERY, STATS = 10;\n"
            "GO\n"
            "RESTORE LOG [Sales] FROM DISK = N'log.trn' WITH FILE = 2, NORECOVERY;\n"
            "GO\n"
            "RESTORE LOG [Sales] FROM DISK = N'log.trn' WITH FILE = 3, NORECOVERY;\n"
            "GO\n"
            "RESTORE DATABASE [Sales] WITH RECOVERY;\n"
            "GO\n");
}

TEST(RestoreScript, PointInTimeStopsEveryStepAndStripesGoInFamilyOrder)
{
    TPlanOptions planOptions;
    planOptions.At = Time(150);
    const TPlanSetSpec full = Full(1, 100, 120, 60);
    const TRestorePlans plans =
        PlanRestores(ReadScenario({{"s2.bak", {full}, 2, 2},
                                   {"s1.bak", {full}, 2, 1},
                                   {"log.trn", {Log(11, 100, 200, 120), Log(12, 200, 300, 180)}}}),
                     planOptions);
    TScriptOptions options;
    options.ServerDir = "E:\\Backups\\";
    EXPECT_EQ(
        RestoreScript(plans, options),
        Opening +
            "-- Sales from SQLHOST01\\PROD: restores to 2021-03-04T02:30:00 (the target)\n"
            "RESTORE DATABASE [Sales] FROM DISK = N'E:\\Backups\\s1.bak', DISK = N'E:\\Backups\\s2.bak' WITH "
            "FILE = 1, STOPAT = N'2021-03-04T02:30:00', NORECOVERY, STATS = 10;\n"
            "GO\n"
            "RESTORE LOG [Sales] FROM DISK = N'E:\\Backups\\log.trn' WITH FILE = 1, STOPAT = "
            "N'2021-03-04T02:30:00', NORECOVERY;\n"
            "GO\n"
            "RESTORE LOG [Sales] FROM DISK = N'E:\\Backups\\log.trn' WITH FILE = 2, STOPAT = "
            "N'2021-03-04T02:30:00', NORECOVERY;\n"
            "GO\n"
            "RESTORE DATABASE [Sales] WITH RECOVERY;\n"
            "GO\n");
}

TEST(RestoreScript, QuotesNamesWithBracketsQuotesAndBlanks)
{
    const TPlanSetSpec full = With(Full(1, 100, 120, 60), [](TPlanSetSpec& s) {
        s.DatabaseName = u"Sa]les 'EU'";
        TSfinSpec data;
        data.LogicalName = u"Sa]les 'EU'";
        data.PhysicalName = u"D:\\Data\\Sa]les 'EU'.mdf";
        s.Files = {data};
    });
    const TRestorePlans plans = PlanRestores(ReadScenario({{"it's full.bak", {full}}}));
    TScriptOptions options;
    options.DataDir = "/var/opt/mssql/data";
    EXPECT_EQ(
        RestoreScript(plans, options),
        Opening +
            "-- Sa]les 'EU' from SQLHOST01\\PROD: restores to LSN 120, 2021-03-04T01:00:00 (the target)\n"
            "RESTORE DATABASE [Sa]]les 'EU'] FROM DISK = N'it''s full.bak' WITH FILE = 1, MOVE N'Sa]les "
            "''EU''' "
            "TO N'/var/opt/mssql/data/Sa]les ''EU''.mdf', NORECOVERY, STATS = 10;\n"
            "GO\n"
            "RESTORE DATABASE [Sa]]les 'EU'] WITH RECOVERY;\n"
            "GO\n");
    options.As = u"New]Name";
    EXPECT_NE(RestoreScript(plans, options).find("RESTORE DATABASE [New]]Name] FROM"), std::string::npos);
}

// A name from an untrusted file that would end the batch and start one of its own: sqlcmd
// splits on a line that is GO, whatever bracket it stands in, and substitutes $(...) in
// any line, comments included.
TEST(RestoreScript, NamesThatCouldSplitABatchNeverReachALineOfTheirOwn)
{
    const TPlanSetSpec full = With(Full(1, 100, 120, 60), [](TPlanSetSpec& s) {
        s.DatabaseName = u"Pay\nGO\nDROP DATABASE Payroll";
        TSfinSpec data;
        data.LogicalName = u"Data$(Secret)";
        data.PhysicalName = u"D:\\Data\\Pay\u2028roll.mdf";
        s.Files = {data};
    });
    const TRestorePlans plans = PlanRestores(ReadScenario({{"full\r\nGO.bak", {full}}}));
    TScriptOptions options;
    options.DataDir = "D:\\Data";
    const std::string script = RestoreScript(plans, options);
    EXPECT_EQ(
        script.substr(Opening.size()),
        "-- Pay\\nGO\\nDROP DATABASE Payroll from SQLHOST01\\PROD: restores to LSN 120, "
        "2021-03-04T01:00:00 (the target)\n"
        "DECLARE @Value1 sysname = N'Pay' + NCHAR(10) + N'GO' + NCHAR(10) + N'DROP DATABASE Payroll';\n"
        "DECLARE @Value2 nvarchar(max) = N'full' + NCHAR(13) + NCHAR(10) + N'GO.bak';\n"
        "DECLARE @Value3 nvarchar(max) = N'Data$' + N'(Secret)';\n"
        "DECLARE @Value4 nvarchar(max) = N'D:\\Data\\Pay' + NCHAR(8232) + N'roll.mdf';\n"
        "RESTORE DATABASE @Value1 FROM DISK = @Value2 WITH FILE = 1, MOVE @Value3 TO @Value4, NORECOVERY, "
        "STATS = 10;\n"
        "GO\n"
        "DECLARE @Value1 sysname = N'Pay' + NCHAR(10) + N'GO' + NCHAR(10) + N'DROP DATABASE Payroll';\n"
        "RESTORE DATABASE @Value1 WITH RECOVERY;\n"
        "GO\n");
    EXPECT_EQ(script.find("$(Secret"), std::string::npos);

    const std::string text = AsPlainForm(RestorePlansText(plans));
    EXPECT_NE(text.find("Database Pay\\nGO\\nDROP DATABASE Payroll on SQLHOST01\\PROD"), std::string::npos)
        << text;
    EXPECT_NE(text.find("FILE = 1   full\\r\\nGO.bak\n"), std::string::npos) << text;
}

struct TExpressionCase {
    const char* Text;
    const char* Expected;
};

TEST(RestoreScript, StringExpressionsKeepEveryCharacterAndSplitNothing)
{
    const TExpressionCase cases[] = {
        {"plain 'quoted'", "N'plain ''quoted'''"},
        {"", "N''"},
        {"a\tb", "N'a' + NCHAR(9) + N'b'"},
        {"\n", "NCHAR(10)"},
        {"$$(x)$(", "N'$$' + N'(x)$' + N'('"},
        {"left\xe2\x80\xa9right", "N'left' + NCHAR(8233) + N'right'"},
        {"caf\xe9", "N'caf' + NCHAR(233)"},  // not UTF-8: the byte as Windows-1252
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "N'\xc3\xa9t\xc3\xa9 \xe2\x82\xac'"},
    };
    for (const TExpressionCase& c : cases) {
        EXPECT_EQ(StringExpression(c.Text), c.Expected) << c.Text;
        EXPECT_EQ(IsPlainScriptText(c.Text), StringExpression(c.Text) == QuoteString(c.Text)) << c.Text;
    }
}

TEST(RestoreScript, PlanWithAnErrorLeavesTheDatabaseRestoring)
{
    EXPECT_EQ(
        RestoreScript(PlanNamed("MissingLogLeavesAGap")).substr(Opening.size()),
        "-- Sales from SQLHOST01\\PROD: restores to LSN 200, 2021-03-04T01:30:00 (short of the target)\n"
        "-- error log-gap: No log backup covers LSN 200 to 300: the log backups taken between "
        "2021-03-04T01:30:00 and 2021-03-04T03:59:00 are missing, so the later log backups, from the log "
        "backup finished 2021-03-04T04:00:00 (log.trn, FILE = 2) on, cannot be applied. The database can "
        "be restored up to LSN 200 (2021-03-04T01:30:00).\n"
        "RESTORE DATABASE [Sales] FROM DISK = N'full.bak' WITH FILE = 1, NORECOVERY, STATS = 10;\n"
        "GO\n"
        "RESTORE LOG [Sales] FROM DISK = N'log.trn' WITH FILE = 1, NORECOVERY;\n"
        "GO\n"
        "-- No RESTORE ... WITH RECOVERY: the errors above stand in the way, so the database is left\n"
        "-- restoring. Deal with them first; recovering now would bring it up at the wrong point.\n");
}

TSfinSpec FileSpec(const char16_t* logical, const char16_t* physical, uint32_t typeCode, int32_t id)
{
    TSfinSpec file;
    file.LogicalName = logical;
    file.PhysicalName = physical;
    file.TypeCode = typeCode;
    file.FileID = id;
    return file;
}

// Two data files of one name from two folders, a FILESTREAM container written with a
// trailing separator, and a file the log backup adds after the full.
TRestorePlans PlanWithAwkwardFiles()
{
    const TPlanSetSpec full = With(Full(1, 100, 120, 60), [](TPlanSetSpec& s) {
        s.Files = {FileSpec(u"Shop", u"D:\\A\\Shop.mdf", 1, 1), FileSpec(u"Shop2", u"E:\\B\\shop.MDF", 1, 3),
                   FileSpec(u"Images", u"D:\\Data\\Images\\", 7, 65537), LogFileSpec()};
    });
    const TPlanSetSpec log = With(Log(11, 100, 200, 90), [&](TPlanSetSpec& s) {
        s.Files = full.Files;
        s.Files.push_back(FileSpec(u"Shop3", u"F:\\Shop3.ndf", 1, 4));
    });
    return PlanRestores(ReadScenario({{"full.bak", {full}}, {"log.trn", {log}}}));
}

TEST(RestoreScript, EveryFileOfEveryStepIsMovedAndNoneTwiceToOnePath)
{
    TScriptOptions options;
    options.DataDir = "D:\\Data";
    EXPECT_EQ(
        RestoreScript(PlanWithAwkwardFiles(), options).substr(Opening.size()),
        "-- Sales from SQLHOST01\\PROD: restores to LSN 200, 2021-03-04T01:30:00 (the target)\n"
        "RESTORE DATABASE [Sales] FROM DISK = N'full.bak' WITH FILE = 1, MOVE N'Shop' TO "
        "N'D:\\Data\\Shop.mdf', MOVE N'Shop2' TO N'D:\\Data\\shop_2.MDF', MOVE N'Images' TO "
        "N'D:\\Data\\Images', MOVE N'Sales_log' TO N'D:\\Data\\Sales_log.ldf', NORECOVERY, STATS = 10;\n"
        "GO\n"
        "RESTORE LOG [Sales] FROM DISK = N'log.trn' WITH FILE = 1, MOVE N'Shop3' TO "
        "N'D:\\Data\\Shop3.ndf', NORECOVERY;\n"
        "GO\n"
        "RESTORE DATABASE [Sales] WITH RECOVERY;\n"
        "GO\n");
}

TEST(RestoreScript, ACopyUnderANewNameGetsFilesOfItsOwn)
{
    TScriptOptions options;
    options.As = u"Sales_test";
    const std::string script = RestoreScript(PlanNamed("FullDifferentialLogs"), options);
    EXPECT_NE(
        script.find("RESTORE DATABASE [Sales_test] FROM DISK = N'full.bak' WITH FILE = 1, MOVE N'Sales' TO "
                    "N'D:\\Data\\Sales_test.mdf', MOVE N'Sales_log' TO N'L:\\Log\\Sales_test_log.ldf', "
                    "NORECOVERY, STATS = 10;\n"),
        std::string::npos)
        << script;
    options.As = u"Q3/copy";
    options.LogDir = "/var/opt/mssql/log";
    const std::string other = RestoreScript(PlanNamed("FullDifferentialLogs"), options);
    EXPECT_NE(other.find("MOVE N'Sales' TO N'/var/opt/mssql/log/Q3_copy.mdf', MOVE N'Sales_log' TO "
                         "N'/var/opt/mssql/log/Q3_copy_log.ldf'"),
              std::string::npos)
        << other;
}

TEST(RestoreScript, ServerFolderKeepsTheFoldersBelowTheSharedOne)
{
    const TRestorePlans plans =
        PlanRestores(ReadScenario({{"/srv/b/mon/full.bak", {F1}},
                                   {"/srv/b/mon/log.trn", {Log(11, 100, 200, 90)}},
                                   {"/srv/b/tue/log.trn", {Log(12, 200, 300, 120)}}}));
    TScriptOptions options;
    options.ServerDir = "E:\\Backups";
    const std::string script = RestoreScript(plans, options);
    for (const char* part :
         {"FROM DISK = N'E:\\Backups\\mon\\full.bak'", "FROM DISK = N'E:\\Backups\\mon\\log.trn'",
          "FROM DISK = N'E:\\Backups\\tue\\log.trn'"})
        EXPECT_NE(script.find(part), std::string::npos) << part << "\nin:\n" << script;
}

struct TSelectorCase {
    std::u16string Selector;
    std::vector<std::string> Servers;  // of the databases selected
};

TEST(RestorePlan, DatabaseIsSelectedByNameInAnyCaseByNameAtServerOrByBindingID)
{
    const std::string other = GuidText(NumberedGuid(0x10, 99));
    std::u16string otherLower = Utf8ToUtf16(other.substr(1, 36));
    for (char16_t& c : otherLower)
        c = static_cast<char16_t>(std::tolower(static_cast<int>(c)));
    const std::vector<TSelectorCase> cases = {
        {u"Sales", {"OTHERHOST", "SQLHOST01\\PROD"}},
        {u"sALES", {"OTHERHOST", "SQLHOST01\\PROD"}},
        {u"sales@otherhost", {"OTHERHOST"}},
        {u"Sales@SQLHOST01\\PROD", {"SQLHOST01\\PROD"}},
        {otherLower, {"OTHERHOST"}},
        {Utf8ToUtf16(other), {"OTHERHOST"}},
        {u"Sales@NOWHERE", {}},
        {u"Sale", {}},
    };
    for (const TSelectorCase& c : cases) {
        TPlanOptions options;
        options.Database = c.Selector;
        std::vector<std::string> servers;
        for (const TDatabasePlan& plan : PlanNamed("TwoDatabasesOfOneNameArePlannedApart", options).Databases)
            servers.push_back(plan.Server);
        std::sort(servers.begin(), servers.end());
        EXPECT_EQ(servers, c.Servers) << Utf16ToUtf8(c.Selector);
    }
}

TEST(RestoreScript, TwoDatabasesAreNeverRestoredIntoOneName)
{
    const TRestorePlans both = PlanNamed("TwoDatabasesOfOneNameArePlannedApart");
    const std::string clash = ScriptTargetClash(both);
    EXPECT_EQ(clash.substr(0, 56), "2 databases would be restored into one database, Sales: ");
    EXPECT_NE(clash.find("Sales on OTHERHOST (binding ID " + GuidText(NumberedGuid(0x10, 99)) + ")"),
              std::string::npos)
        << clash;
    EXPECT_NE(clash.find("--database NAME@SERVER"), std::string::npos) << clash;

    TPlanOptions one;
    one.Database = u"sales@otherhost";
    TScriptOptions options;
    options.As = u"SALES";
    options.Replace = true;
    EXPECT_EQ(ScriptTargetClash(PlanNamed("TwoDatabasesOfOneNameArePlannedApart", one), options), "");
    // Two databases of different names under one new name clash just the same.
    const TRestorePlans two = PlanRestores(
        ReadScenario({{"a.bak", {F1}}, {"b.bak", {With(Full(7, 5000, 5100, 90), [](TPlanSetSpec& s) {
                                            s.BindingID = NumberedGuid(0x10, 98);
                                            s.DatabaseName = u"Stock";
                                        })}}}));
    EXPECT_EQ(ScriptTargetClash(two), "");
    EXPECT_NE(ScriptTargetClash(two, options), "");
}

TEST(RestorePlan, RenamedDatabaseTakesItsNewestNameAndNamesTheOldOne)
{
    const TRestorePlans plans = PlanNamed("RenamedDatabaseIsOnePlanUnderItsNewestName");
    ASSERT_EQ(plans.Databases.size(), 1u);
    EXPECT_EQ(plans.Databases[0].Name, u"Sales");
    const std::string& message = plans.Databases[0].Findings.at(0).Message;
    EXPECT_NE(message.find("name it SalesOld"), std::string::npos) << message;
    EXPECT_NE(message.find("full.bak"), std::string::npos) << message;
    TPlanOptions byOldName;
    byOldName.Database = u"salesold";
    EXPECT_EQ(PlanNamed("RenamedDatabaseIsOnePlanUnderItsNewestName", byOldName).Databases.size(), 1u);
}

TEST(RestorePlan, IntactCopyGivesTheSetItsHeader)
{
    // The cut copy comes first and lacks its end block, which holds the end time.
    const TDatabasePlan plan = PlanNamed("CutCopyBesideAnIntactCopyIsNotUsed").Databases.at(0);
    EXPECT_EQ(plan.Steps.at(0).Finish, Time(60));
    EXPECT_NE(plan.Unused.at(0).Reason.find("an intact copy is in b-whole.bak"), std::string::npos)
        << plan.Unused.at(0).Reason;
}

TEST(RestorePlan, CutCopyFindingQuotesWhatTheReaderFound)
{
    const TRestorePlans plans = PlanNamed("CutCopyOfTheNewestLogIsAnError");
    const TDatabasePlan& plan = plans.Databases.at(0);
    const std::string& message = plan.Findings.at(0).Message;
    EXPECT_NE(message.find("log.trn: The file ends inside backup set 2"), std::string::npos) << message;
    EXPECT_EQ(RestoreScript(plan).find("RESTORE DATABASE [Sales] WITH RECOVERY"), std::string::npos);
}

TEST(RestoreScript, MediaPasswordIsAskedForAndNeverWritten)
{
    const TRestorePlans plans = PlanNamed("MediaPasswordOfTheFullIsReported");
    EXPECT_NE(plans.Databases.at(0).Findings.at(0).Message.find("(algorithm 5)"), std::string::npos);
    const std::string script = RestoreScript(plans);
    EXPECT_NE(
        script.find("-- This media set is protected by a media password: add MEDIAPASSWORD = N'...' to its "
                    "WITH clause.\nRESTORE DATABASE [Sales] FROM DISK = N'passwd.bak'"),
        std::string::npos)
        << script;
    // The log backup's media has no password: its step asks for none.
    EXPECT_EQ(script.find("-- This media set", script.find("-- This media set") + 1), std::string::npos)
        << script;
    EXPECT_EQ(script.find("MEDIAPASSWORD = N'\xa5"), std::string::npos);
}

TEST(RestoreScript, MasterGetsItsStatementAsACommentAndNoSequence)
{
    EXPECT_EQ(
        RestoreScript(PlanNamed("MasterIsPlannedWithWhatItNeeds")).substr(Opening.size()),
        "-- MASTER from SQLHOST01\\PROD: restores to LSN 120, 2021-03-04T01:00:00 (the target)\n"
        "-- warning system-database: master is restored only on a server of the same build as the backup's "
        "(15.0.4236), started in single-user mode (sqlservr -m), with RESTORE DATABASE master ... WITH "
        "REPLACE from its full backup alone; the instance stops when the restore ends. The script shows the "
        "statement as a comment and runs nothing.\n"
        "-- With the instance started in single-user mode (sqlservr -m), on the same build:\n"
        "-- RESTORE DATABASE [master] FROM DISK = N'master.bak' WITH FILE = 1, REPLACE;\n");
}

TEST(RestoreScript, SnapshotFullIsRestoredWithMetadataOnly)
{
    const std::string script = RestoreScript(PlanNamed("SnapshotFullIsRestoredFromItsMetadata"));
    EXPECT_NE(script.find("RESTORE DATABASE [Sales] FROM DISK = N'snap.bak' WITH FILE = 1, METADATA_ONLY, "
                          "NORECOVERY, STATS = 10;\n"),
              std::string::npos)
        << script;
}

TEST(RestorePlan, PartialBackupIsNotCalledAMissingFull)
{
    const TDatabasePlan plan = PlanNamed("PartialBackupIsNamedAsSuch").Databases.at(0);
    EXPECT_NE(
        plan.Findings.at(0).Message.find("the partial backup finished 2021-03-04T01:00:00 (partial.bak"),
        std::string::npos)
        << plan.Findings.at(0).Message;
    EXPECT_EQ(plan.Findings.at(0).Message.find("No full database backup"), std::string::npos);
}

TEST(RestorePlanText, APositionOfFourDigitsStillLeavesABlankBeforeTheFiles)
{
    TDatabasePlan plan;
    plan.Name = u"Sales";
    TPlanStep step;
    step.Kind = TPlanStepKind::Log;
    step.Position = 5105;
    step.Files = {"big/log.trn"};
    plan.Steps = {step};
    EXPECT_NE(DatabasePlanText(plan).find("FILE = 5105 big/log.trn\n"), std::string::npos)
        << DatabasePlanText(plan);
}

TEST(RestoreScript, PlanWithoutStepsIsCommentsOnly)
{
    TPlanOptions options;
    options.At = Time(30);
    const std::string script = RestoreScript(PlanNamed("PointInTimeBeforeTheFirstFullEnds", options));
    EXPECT_EQ(script.find("RESTORE"), std::string::npos) << script;
    EXPECT_NE(script.find("-- error no-full-backup: No complete full database backup ends at or before "
                          "2021-03-04T00:30:00"),
              std::string::npos)
        << script;
}

struct TFolderCase {
    const char* Folder;
    const char* Path;
    const char* Expected;
};

TEST(RestoreScript, PathInFolderUsesTheFoldersSeparator)
{
    const TFolderCase cases[] = {{"D:\\Data", "/srv/b/x.mdf", "D:\\Data\\x.mdf"},
                                 {"D:", "C:\\a\\x.mdf", "D:\\x.mdf"},
                                 {"/var/opt/mssql/data", "C:\\a\\x.mdf", "/var/opt/mssql/data/x.mdf"},
                                 {"/data//", "x.mdf", "/data/x.mdf"},
                                 {"\\\\nas\\share\\", "dir/x.bak", "\\\\nas\\share\\x.bak"}};
    for (const TFolderCase& c : cases)
        EXPECT_EQ(PathInFolder(c.Folder, c.Path), c.Expected) << c.Folder << " " << c.Path;
}

TEST(RestorePlanText, ShowsStepsFindingsUnusedAndSkipped)
{
    TRestorePlans plans = PlanNamed("MissingLogLeavesAGap");
    plans.Skipped.push_back({"notes.txt", "not a backup: it does not begin with a tape header"});
    const std::string text = AsPlainForm(RestorePlansText(plans));
    for (const std::string& part : std::vector<std::string>{
             "Database Sales on SQLHOST01\\PROD (binding ID {", "Target: the latest point, LSN 400",
             "Restores to: LSN 200, 2021-03-04T01:30:00 (short of the target)",
             "1.  full" + std::string(20, ' ') + "finished 2021-03-04T01:00:00   FILE = 1   full.bak\n",
             "2.  log" + std::string(21, ' ') + "finished 2021-03-04T01:30:00   FILE = 1   log.trn\n",
             "error log-gap: ", "Not needed:\n    log.trn, FILE = 2: beyond the point the plan reaches",
             "Skipped files:\n  notes.txt: not a backup"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
}

}  // namespace
