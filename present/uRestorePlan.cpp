#include "uRestorePlan.h"

#include "uCommonUtils.h"
#include "uDateTime.h"
#include "uTextConvert.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

namespace {

constexpr int32_t TypeFull = 1;
constexpr int32_t TypeLog = 2;
constexpr int32_t TypeDifferential = 5;

bool Less(const TBigInteger& a, const TBigInteger& b)
{
    return Compare(a, b) < 0;
}

bool IsZero(const TGUID& guid)
{
    return std::all_of(guid.begin(), guid.end(), [](uint8_t b) { return b == 0; });
}

bool IsZero(const TBigInteger& value)
{
    return std::all_of(value.Digits.begin(), value.Digits.end(), [](auto d) { return d == 0; });
}

std::string Lsn(const TBigInteger& value)
{
    return ToString(value);
}

std::string TimeOrUnknown(TDateTime value)
{
    const std::string text = PlanTimeText(value);
    return text.empty() ? std::string("an unknown time") : text;
}

// A name from a backup in a message: its control characters and line separators would
// let it pose as lines of its own wherever the message is shown.
std::string NameText(const std::u16string& name)
{
    std::string text;
    for (char16_t c : name) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E ||
            c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
            char escape[8];
            if (c == '\n' || c == '\r' || c == '\t')
                std::snprintf(escape, sizeof escape, "\\%c", c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
            else
                std::snprintf(escape, sizeof escape, c < 0x80 ? "\\x%02x" : "\\u%04x",
                              static_cast<unsigned>(c));
            text += escape;
        } else {
            text += Utf16ToUtf8(std::u16string_view(&c, 1));
        }
    }
    return text;
}

struct TStripe {
    const TPlanFile* File = nullptr;
    const TBackupDetails* Set = nullptr;
    // What the reader found wrong with this copy (the file ends inside it), empty when
    // it was read whole.
    std::string Cut;
    // The media password algorithm of the file's media, 0 without one.
    int32_t MediaPasswordAlgorithm = 0;
};

// One backup set: every file that holds its GUID at the same position, one per family
// sequence number. Copies of a stripe beyond the first are kept to be reported.
struct TSetGroup {
    const TBackupDetails* First = nullptr;
    int32_t FamilyCount = 1;
    std::map<int32_t, TStripe> Stripes;
    std::vector<std::pair<TStripe, std::string>> Extra;  // duplicates and strays, with why

    [[nodiscard]] const TBackupHeader& Header() const { return First->Header; }
    [[nodiscard]] bool Complete() const { return static_cast<int32_t>(Stripes.size()) == FamilyCount; }
    [[nodiscard]] bool Intact() const
    {
        return std::all_of(Stripes.begin(), Stripes.end(),
                           [](const auto& s) { return s.second.Cut.empty(); });
    }
    // A set can be restored only from every stripe, each read to its end.
    [[nodiscard]] bool Usable() const { return Complete() && Intact(); }
    [[nodiscard]] bool Compressed() const
    {
        return std::any_of(Stripes.begin(), Stripes.end(),
                           [](const auto& s) { return s.second.Set && s.second.Set->Header.Compressed; });
    }
    [[nodiscard]] int32_t MediaPasswordAlgorithm() const
    {
        int32_t algorithm = 0;
        for (const auto& [sequence, stripe] : Stripes)
            algorithm = std::max(algorithm, stripe.MediaPasswordAlgorithm);
        return algorithm;
    }
    [[nodiscard]] std::vector<int32_t> Missing() const
    {
        std::vector<int32_t> missing;
        for (int32_t s = 1; s <= FamilyCount; ++s)
            if (!Stripes.contains(s))
                missing.push_back(s);
        return missing;
    }
    [[nodiscard]] std::string FileList() const
    {
        std::string text;
        for (const auto& [sequence, stripe] : Stripes)
            text += (text.empty() ? "" : ", ") + stripe.File->Path;
        return text;
    }
    [[nodiscard]] bool IsChainType() const
    {
        const int32_t type = Header().BackupType;
        return type == TypeFull || type == TypeDifferential || type == TypeLog;
    }
};

std::string KindText(const TSetGroup& g)
{
    switch (g.Header().BackupType) {
    case TypeFull:
        return g.Header().IsCopyOnly ? "copy-only full backup" : "full backup";
    case TypeDifferential:
        return "differential backup";
    case TypeLog:
        return g.Header().IsCopyOnly ? "copy-only log backup" : "log backup";
    case 4:
        return "file or filegroup backup";
    case 6:
        return "differential file backup";
    case 7:
        return "partial backup";
    case 8:
        return "differential partial backup";
    default:
        return g.Header().BackupTypeDescription.empty() ? "backup"
                                                        : g.Header().BackupTypeDescription + " backup";
    }
}

// "the full backup finished 2021-03-04T10:25:00 (a.bak, FILE = 1)"
std::string SetText(const TSetGroup& g)
{
    return "the " + KindText(g) + " finished " + TimeOrUnknown(g.Header().BackupEndDate) + " (" +
           g.FileList() + ", FILE = " + std::to_string(g.Header().DataSetNumber) + ")";
}

// The oldest release whose user database backups a server of this release restores, as
// the RESTORE documentation lists them: 2005 (9) restores 7.0 on, 2008 and 2008 R2 (10)
// restore 2000 (8) on, 2012 and 2014 (11, 12) restore 2005 on, 2016 (13) and later
// restore 2008 on.
int32_t OldestRestorableMajor(int32_t targetMajor)
{
    if (targetMajor <= 9)
        return 7;
    if (targetMajor == 10)
        return 8;
    if (targetMajor <= 12)
        return 9;
    return 10;
}

std::string NumberList(const std::vector<int32_t>& numbers)
{
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i)
        text += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
    return text;
}

// The newer of two sets by the time they ended; LSNs break a tie of the one-second dates.
bool Newer(const TSetGroup& a, const TSetGroup& b)
{
    if (a.Header().BackupEndDate != b.Header().BackupEndDate)
        return a.Header().BackupEndDate > b.Header().BackupEndDate;
    return Less(b.Header().LastLSN, a.Header().LastLSN);
}

// The log backups of one recovery fork, ordered by first LSN, with the index of the one
// reaching furthest among each prefix: the log that applies at n and reaches furthest is
// found by one binary search.
struct TForkLogs {
    std::vector<const TSetGroup*> ByFirst;
    std::vector<size_t> PrefixBest;

    void Index()
    {
        std::stable_sort(ByFirst.begin(), ByFirst.end(), [](const TSetGroup* a, const TSetGroup* b) {
            return Less(a->Header().FirstLSN, b->Header().FirstLSN);
        });
        PrefixBest.resize(ByFirst.size());
        for (size_t i = 0; i < ByFirst.size(); ++i) {
            size_t best = i;
            if (i > 0) {
                const TBackupHeader& previous = ByFirst[PrefixBest[i - 1]]->Header();
                const TBackupHeader& current = ByFirst[i]->Header();
                const int order = Compare(current.LastLSN, previous.LastLSN);
                // On a tie the regular log wins over a copy-only one, then the earlier.
                if (order < 0 || (order == 0 && !(previous.IsCopyOnly && !current.IsCopyOnly)))
                    best = PrefixBest[i - 1];
            }
            PrefixBest[i] = best;
        }
    }
    // The first log whose first LSN is above n.
    [[nodiscard]] size_t After(const TBigInteger& n) const
    {
        return static_cast<size_t>(std::upper_bound(ByFirst.begin(), ByFirst.end(), n,
                                                    [](const TBigInteger& v, const TSetGroup* g) {
                                                        return Less(v, g->Header().FirstLSN);
                                                    }) -
                                   ByFirst.begin());
    }
    // The log that applies at n (first LSN <= n < last LSN) and reaches furthest.
    [[nodiscard]] const TSetGroup* Applying(const TBigInteger& n) const
    {
        const size_t k = After(n);
        if (k == 0)
            return nullptr;
        const TSetGroup* best = ByFirst[PrefixBest[k - 1]];
        return Less(n, best->Header().LastLSN) ? best : nullptr;
    }
};

// A plan from one full backup, told by its data steps and the first log backup: the logs
// after that follow from the chain table, so that comparing the plans of a thousand
// fulls over a hundred thousand logs never walks the chain once per full.
struct TCandidate {
    const TSetGroup* Full = nullptr;
    const TSetGroup* Differential = nullptr;
    const TSetGroup* FirstLog = nullptr;
    size_t StepCount = 0;
    size_t DataSteps = 0;
    TBigInteger Reach;
    TGUID Fork{};
    bool Reaches = false;
    std::vector<const TSetGroup*> Steps;  // filled for the chosen plan only
};

// Where the chain goes from one log backup on: the number of logs from it to where the
// plan stops, the last of them, and whether that reaches the target.
struct TChainEnd {
    size_t Length = 0;
    const TSetGroup* Last = nullptr;
    bool Reaches = false;
};

class TDatabasePlanner {
public:
    TDatabasePlanner(std::vector<TSetGroup*> groups, const TPlanOptions& options)
        : FGroups(std::move(groups)), FOptions(options)
    {
    }

    TDatabasePlan Plan();

private:
    std::vector<TSetGroup*> FGroups;
    const TPlanOptions& FOptions;
    std::vector<const TSetGroup*> FFulls;
    std::map<TGUID, std::vector<const TSetGroup*>> FDifferentials;  // by base full's set GUID
    std::map<TGUID, TForkLogs> FLogs;
    // Log backups that begin a recovery fork: the first after a restore that started a new
    // one carries the LSN its fork branched off at.
    std::vector<const TSetGroup*> FForkStarts;
    std::map<const TSetGroup*, TChainEnd> FChain;
    std::set<const TSetGroup*> FAbandoned;
    TGUID FLiveFork{};
    std::optional<TBigInteger> FLiveForkPoint;
    TBigInteger FTarget;
    TDatabasePlan FPlan;

    [[nodiscard]] bool EndsByTarget(const TSetGroup& g) const
    {
        return !FOptions.At || g.Header().BackupEndDate <= *FOptions.At;
    }
    [[nodiscard]] bool IsBaseOf(const TSetGroup& full, const TSetGroup& differential) const
    {
        const TBackupHeader& f = full.Header();
        const TBackupHeader& d = differential.Header();
        if (f.IsCopyOnly || d.DifferentialBaseGUID != f.BackupSetGUID)
            return false;
        return d.DatabaseBackupLSN.Digits.empty() || Compare(d.DatabaseBackupLSN, f.CheckpointLSN) == 0;
    }
    [[nodiscard]] bool LogReaches(const TSetGroup& log) const
    {
        return FOptions.At ? log.Header().BackupEndDate >= *FOptions.At
                           : !Less(log.Header().LastLSN, FTarget);
    }
    [[nodiscard]] const TSetGroup* Next(const TBigInteger& reach, const TGUID& fork) const;
    [[nodiscard]] const TChainEnd& ChainFrom(const TSetGroup* log);
    [[nodiscard]] TCandidate Build(const TSetGroup& full);
    void Materialize(TCandidate& c) const;
    static bool Better(const TCandidate& a, const TCandidate& b);
    void Error(const std::string& code, const std::string& message)
    {
        FPlan.Findings.push_back({TFindingSeverity::Error, code, message});
    }
    void Warning(const std::string& code, const std::string& message)
    {
        FPlan.Findings.push_back({TFindingSeverity::Warning, code, message});
    }
    void FindLiveFork();
    void ReportNames();
    void ReportUnusable(const TCandidate* chosen);
    void ExplainNoFull();
    void ExplainShortfall(const TCandidate& chosen);
    void CheckSteps(const TCandidate& chosen);
    void ListUnused(const TCandidate* chosen);
    [[nodiscard]] std::string UnusedReason(const TSetGroup& g, const TCandidate* chosen) const;
};

// The log that continues a restore at reach: one that begins the fork the backups went
// on after a restore, when the restore is at its fork point, or else the one of the same
// fork that reaches furthest. LSNs of different forks cannot be compared otherwise.
const TSetGroup* TDatabasePlanner::Next(const TBigInteger& reach, const TGUID& fork) const
{
    for (const TSetGroup* g : FForkStarts) {
        const TBackupHeader& h = g->Header();
        if (h.RecoveryForkID != fork && !Less(reach, h.FirstLSN) && !Less(h.ForkPointLSN, reach) &&
            Less(reach, h.LastLSN))
            return g;
    }
    const auto logs = FLogs.find(fork);
    return logs == FLogs.end() ? nullptr : logs->second.Applying(reach);
}

const TChainEnd& TDatabasePlanner::ChainFrom(const TSetGroup* log)
{
    // Iterative: a year of 15-minute log backups is a chain of 35,000 links.
    std::vector<const TSetGroup*> pending;
    const TSetGroup* at = log;
    while (!FChain.contains(at)) {
        pending.push_back(at);
        if (LogReaches(*at))
            break;
        const TSetGroup* next = Next(at->Header().LastLSN, at->Header().RecoveryForkID);
        if (!next)
            break;
        at = next;
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        const TSetGroup* g = *it;
        TChainEnd end;
        if (LogReaches(*g)) {
            end = {1, g, true};
        } else {
            const TSetGroup* next = Next(g->Header().LastLSN, g->Header().RecoveryForkID);
            if (next) {
                const TChainEnd& rest = FChain.at(next);
                end = {rest.Length + 1, rest.Last, rest.Reaches};
            } else {
                end = {1, g, false};
            }
        }
        FChain.emplace(g, end);
    }
    return FChain.at(log);
}

TCandidate TDatabasePlanner::Build(const TSetGroup& full)
{
    TCandidate c;
    c.Full = &full;
    c.Reach = full.Header().LastLSN;
    c.Fork = full.Header().RecoveryForkID;
    const auto bases = FDifferentials.find(full.Header().BackupSetGUID);
    if (bases != FDifferentials.end())
        for (const TSetGroup* d : bases->second)
            if (IsBaseOf(full, *d) && EndsByTarget(*d) && Less(c.Reach, d->Header().LastLSN) &&
                (!c.Differential || Less(c.Differential->Header().LastLSN, d->Header().LastLSN)))
                c.Differential = d;
    const TSetGroup& data = c.Differential ? *c.Differential : full;
    c.Reach = data.Header().LastLSN;
    c.Fork = data.Header().RecoveryForkID;
    c.DataSteps = c.Differential ? 2 : 1;
    c.StepCount = c.DataSteps;
    c.Reaches = FOptions.At ? data.Header().BackupEndDate == *FOptions.At : !Less(c.Reach, FTarget);
    if (!c.Reaches) {
        c.FirstLog = Next(c.Reach, c.Fork);
        if (c.FirstLog) {
            const TChainEnd& end = ChainFrom(c.FirstLog);
            c.StepCount += end.Length;
            c.Reach = end.Last->Header().LastLSN;
            c.Fork = end.Last->Header().RecoveryForkID;
            c.Reaches = end.Reaches;
        }
    }
    return c;
}

void TDatabasePlanner::Materialize(TCandidate& c) const
{
    c.Steps.clear();
    c.Steps.push_back(c.Full);
    if (c.Differential)
        c.Steps.push_back(c.Differential);
    for (const TSetGroup* log = c.FirstLog; log && c.Steps.size() < c.StepCount;) {
        c.Steps.push_back(log);
        log = Next(log->Header().LastLSN, log->Header().RecoveryForkID);
    }
}

// The plan that reaches the target in the fewest steps; among those that do not, the one
// that reaches furthest. Ties go to the newer full backup.
bool TDatabasePlanner::Better(const TCandidate& a, const TCandidate& b)
{
    if (a.Reaches != b.Reaches)
        return a.Reaches;
    if (!a.Reaches) {
        const int reach = Compare(a.Reach, b.Reach);
        if (reach != 0)
            return reach > 0;
    }
    if (a.StepCount != b.StepCount)
        return a.StepCount < b.StepCount;
    return Less(b.Full->Header().LastLSN, a.Full->Header().LastLSN);
}

// After a restore to an earlier point the database goes on along a new recovery fork; the
// backups of the old one beyond the point it branched off at describe a past that no
// longer leads to the database. The newest backups tell which fork is the live one; for a
// point in time, the newest begun by then: before the restore, the old fork was the live one.
void TDatabasePlanner::FindLiveFork()
{
    const TSetGroup* newest = nullptr;
    for (const bool byTime : {true, false}) {
        for (const TSetGroup* g : FGroups)
            if (g->IsChainType() &&
                (!byTime || !FOptions.At || g->Header().BackupStartDate <= *FOptions.At) &&
                (!newest || Newer(*g, *newest)))
                newest = g;
        if (newest)
            break;
    }
    if (!newest)
        return;
    FLiveFork = newest->Header().RecoveryForkID;
    std::optional<TBigInteger> firstOnLive;
    for (const TSetGroup* g : FGroups) {
        const TBackupHeader& h = g->Header();
        if (!g->IsChainType() || h.RecoveryForkID != FLiveFork)
            continue;
        if (!IsZero(h.ForkPointLSN) && (!FLiveForkPoint || Less(h.ForkPointLSN, *FLiveForkPoint)))
            FLiveForkPoint = h.ForkPointLSN;
        if (!firstOnLive || Less(h.FirstLSN, *firstOnLive))
            firstOnLive = h.FirstLSN;
    }
    // Without a recorded fork point, the live fork's earliest LSN is where it began.
    const TBigInteger branch = FLiveForkPoint ? *FLiveForkPoint : *firstOnLive;
    for (const TSetGroup* g : FGroups)
        // Backups begun after a point in time are no branch of its history, only later.
        if (g->IsChainType() && g->Header().RecoveryForkID != FLiveFork &&
            Less(branch, g->Header().LastLSN) && !(FOptions.At && g->Header().BackupStartDate > *FOptions.At))
            FAbandoned.insert(g);
    if (FAbandoned.empty())
        return;
    std::vector<const TSetGroup*> abandoned(FAbandoned.begin(), FAbandoned.end());
    std::sort(abandoned.begin(), abandoned.end(), [](auto* a, auto* b) { return Newer(*b, *a); });
    Warning("abandoned-fork", std::to_string(abandoned.size()) +
                                  (abandoned.size() == 1 ? " backup lies" : " backups lie") +
                                  " on an abandoned recovery branch, from " + SetText(*abandoned.front()) +
                                  ": the database was restored to LSN " + Lsn(branch) +
                                  " and its newest backups continue from there on recovery fork " +
                                  GuidText(FLiveFork) + ". The plan follows that fork.");
}

// A rename keeps the binding ID: the backups of one database can carry several names.
void TDatabasePlanner::ReportNames()
{
    const TSetGroup* newest = FGroups.front();
    for (const TSetGroup* g : FGroups)
        if (Newer(*g, *newest))
            newest = g;
    FPlan.Name = newest->Header().DatabaseName;
    std::vector<std::pair<std::u16string, const TSetGroup*>> older;
    for (const TSetGroup* g : FGroups) {
        const std::u16string& name = g->Header().DatabaseName;
        if (name == FPlan.Name)
            continue;
        auto known = std::find_if(older.begin(), older.end(), [&](const auto& o) { return o.first == name; });
        if (known == older.end())
            older.push_back({name, g});
        else if (Newer(*g, *known->second))
            known->second = g;
    }
    for (const auto& [name, last] : older)
        Warning("renamed", "The database was renamed: backups up to " + SetText(*last) + " name it " +
                               NameText(name) + ". The plan restores it under its newest name, " +
                               NameText(FPlan.Name) + ".");
}

// System databases restore apart from user databases: master only with the instance
// started in single-user mode and on the same build, model and msdb on the same build;
// tempdb is made anew at every start and has no backups.
void ReportSystemDatabase(TDatabasePlan& plan, const TBackupHeader& h)
{
    const std::string system = SystemDatabaseName(plan.Name);
    if (system.empty())
        return;
    const std::string build = std::to_string(h.SoftwareVersionMajor) + "." +
                              std::to_string(h.SoftwareVersionMinor) + "." +
                              std::to_string(h.SoftwareVersionBuild);
    if (system == "tempdb") {
        plan.Findings.push_back(
            {TFindingSeverity::Error, "system-database",
             "tempdb is made anew each time the instance starts: it cannot be restored."});
    } else if (system == "master") {
        plan.Findings.push_back(
            {TFindingSeverity::Warning, "system-database",
             "master is restored only on a server of the same build as the backup's (" + build +
                 "), started in single-user mode (sqlservr -m), with RESTORE DATABASE master ... WITH "
                 "REPLACE "
                 "from its full backup alone; the instance stops when the restore ends. The script shows "
                 "the statement as a comment and runs nothing."});
    } else {
        plan.Findings.push_back(
            {TFindingSeverity::Warning, "system-database",
             system + " is restored only on a server of the same build as the backup's (" + build + ")" +
                 (system == "model" ? "; left restoring, it keeps the instance from starting." : ".")});
    }
}

TDatabasePlan TDatabasePlanner::Plan()
{
    const TBackupHeader& any = FGroups.front()->Header();
    FPlan.Server = any.ServerName;
    FPlan.BindingID = any.BindingID;
    FPlan.RecoveryModel = any.RecoveryModel;
    FPlan.TargetTime = FOptions.At;
    ReportNames();
    FindLiveFork();

    for (const TSetGroup* g : FGroups) {
        if (!g->Usable() || FAbandoned.contains(g))
            continue;
        const TBackupHeader& h = g->Header();
        if (g->IsChainType() && Less(FTarget, h.LastLSN))
            FTarget = h.LastLSN;
        if (h.BackupType == TypeFull && EndsByTarget(*g))
            FFulls.push_back(g);
        else if (h.BackupType == TypeDifferential)
            FDifferentials[h.DifferentialBaseGUID].push_back(g);
        else if (h.BackupType == TypeLog && Compare(h.FirstLSN, h.LastLSN) != 0) {
            FLogs[h.RecoveryForkID].ByFirst.push_back(g);
            if (!IsZero(h.ForkPointLSN) && h.RecoveryForkID == FLiveFork)
                FForkStarts.push_back(g);
        }
    }
    for (auto& [fork, logs] : FLogs)
        logs.Index();
    FPlan.TargetLSN = FTarget;

    std::map<TGUID, std::vector<const TSetGroup*>> fullsByGuid;
    for (const TSetGroup* g : FGroups)
        if (g->Header().BackupType == TypeFull && g->Usable() && !FAbandoned.contains(g))
            fullsByGuid[g->Header().BackupSetGUID].push_back(g);
    for (const auto& [base, differentials] : FDifferentials)
        for (const TSetGroup* d : differentials) {
            const auto fulls = fullsByGuid.find(base);
            if (fulls == fullsByGuid.end() ||
                std::none_of(fulls->second.begin(), fulls->second.end(),
                             [&](const TSetGroup* f) { return IsBaseOf(*f, *d); }))
                Warning("missing-differential-base",
                        "The base of " + SetText(*d) +
                            " was not found: no complete full backup with set GUID " +
                            GuidText(d->Header().DifferentialBaseGUID) + " and checkpoint LSN " +
                            Lsn(d->Header().DatabaseBackupLSN) + ". The differential cannot be used.");
        }

    std::optional<TCandidate> chosen;
    for (const TSetGroup* full : FFulls) {
        TCandidate c = Build(*full);
        if (!chosen || Better(c, *chosen))
            chosen = std::move(c);
    }
    if (chosen)
        Materialize(*chosen);

    if (!chosen) {
        ExplainNoFull();
        ReportUnusable(nullptr);
        ListUnused(nullptr);
    } else {
        const TSetGroup& data = *chosen->Steps[chosen->DataSteps - 1];
        FPlan.RecoveryModel = data.Header().RecoveryModel;
        const bool pointInTime = FOptions.At && FPlan.RecoveryModel != "SIMPLE";
        std::set<std::u16string> known;
        for (size_t i = 0; i < chosen->Steps.size(); ++i) {
            const TSetGroup& g = *chosen->Steps[i];
            const TBackupHeader& h = g.Header();
            TPlanStep step;
            step.Kind = i == 0                  ? TPlanStepKind::Full
                        : i < chosen->DataSteps ? TPlanStepKind::Differential
                                                : TPlanStepKind::Log;
            step.Position = h.DataSetNumber;
            for (const auto& [sequence, stripe] : g.Stripes)
                step.Files.push_back(stripe.File->Path);
            step.FirstLSN = h.FirstLSN;
            step.LastLSN = h.LastLSN;
            step.Start = h.BackupStartDate;
            step.Finish = h.BackupEndDate;
            step.CopyOnly = h.IsCopyOnly;
            step.HasPassword = h.HasPassword;
            step.MediaPassword = g.MediaPasswordAlgorithm() != 0;
            step.Compressed = g.Compressed();
            step.Snapshot = h.IsSnapshot;
            if (pointInTime)
                step.StopAt = FOptions.At;
            for (const TBackupFile& file : g.First->Files)
                if (known.insert(file.LogicalName).second) {
                    step.AddedFiles.push_back({file.LogicalName, file.PhysicalName, file.FileType});
                    FPlan.DatabaseFiles.push_back(step.AddedFiles.back());
                }
            FPlan.Steps.push_back(std::move(step));
        }
        FPlan.Server = chosen->Full->Header().ServerName;
        if (FOptions.At && chosen->Reaches) {
            // Inside a log backup the header tells no LSN for a time.
            const bool exact = chosen->Steps.back()->Header().BackupEndDate == *FOptions.At;
            FPlan.RestoresToLSN = exact ? std::optional<TBigInteger>(chosen->Reach) : std::nullopt;
            FPlan.RestoresToTime = *FOptions.At;
        } else {
            FPlan.RestoresToLSN = chosen->Reach;
            FPlan.RestoresToTime = chosen->Steps.back()->Header().BackupEndDate;
        }
        if (FOptions.At && !pointInTime)
            Error("no-point-in-time",
                  "The database uses the SIMPLE recovery model: it has no log backups and "
                  "cannot be restored to a point in time. The plan restores to the end of the "
                  "last data backup before " +
                      PlanTimeText(*FOptions.At) + ", " +
                      TimeOrUnknown(chosen->Steps.back()->Header().BackupEndDate) + ".");
        // Without log backups a point in time is out of reach for the reason just given.
        if (!chosen->Reaches && (!FOptions.At || pointInTime))
            ExplainShortfall(*chosen);
        ReportUnusable(&*chosen);
        CheckSteps(*chosen);
        ListUnused(&*chosen);
    }
    ReportSystemDatabase(FPlan, chosen ? chosen->Full->Header() : FGroups.front()->Header());
    std::stable_sort(FPlan.Findings.begin(), FPlan.Findings.end(),
                     [](const TPlanFinding& a, const TPlanFinding& b) { return a.Severity < b.Severity; });
    // A plan that an error stands in the way of must not bring the database online.
    FPlan.Complete = chosen && chosen->Reaches && !HasErrorFinding(FPlan);
    return std::move(FPlan);
}

// Sets that lack a stripe or whose copies are cut short: an error when the plan could
// have needed them (it stops short of them), a warning when it reaches past them anyway.
void TDatabasePlanner::ReportUnusable(const TCandidate* chosen)
{
    for (const TSetGroup* g : FGroups) {
        if (g->Usable() || FAbandoned.contains(g))
            continue;
        const bool needed = !chosen || !chosen->Reaches || Less(chosen->Reach, g->Header().LastLSN);
        const std::string consequence =
            needed ? "" : " The plan does not need it: it reaches past it with the other backups.";
        if (!g->Complete()) {
            const std::vector<int32_t> missing = g->Missing();
            const std::string message =
                "The " + KindText(*g) + " finished " + TimeOrUnknown(g->Header().BackupEndDate) +
                " (FILE = " + std::to_string(g->Header().DataSetNumber) + ") has " +
                std::to_string(g->Stripes.size()) + " of its " + std::to_string(g->FamilyCount) +
                " stripes: " + (missing.size() == 1 ? "stripe " : "stripes ") + NumberList(missing) +
                (missing.size() == 1 ? " is" : " are") + " missing (found: " + g->FileList() +
                "). It cannot be restored without every stripe." + consequence;
            if (needed)
                Error("missing-stripe", message);
            else
                Warning("missing-stripe", message);
            continue;
        }
        std::string cut;
        for (const auto& [sequence, stripe] : g->Stripes)
            if (!stripe.Cut.empty())
                cut += (cut.empty() ? "" : "; ") + stripe.File->Path + ": " + stripe.Cut;
        const std::string message = "The only copy found of " + SetText(*g) + " is cut short or damaged (" +
                                    cut + "): it cannot be restored, and no intact copy was found." +
                                    consequence;
        if (needed)
            Error("cut-copy", message);
        else
            Warning("cut-copy", message);
    }
}

void TDatabasePlanner::ExplainNoFull()
{
    bool anyFull = false;
    const TSetGroup* partial = nullptr;
    for (const TSetGroup* g : FGroups) {
        anyFull = anyFull || g->Header().BackupType == TypeFull;
        if (!g->IsChainType() && g->Header().BackupType != 0 && (!partial || Newer(*g, *partial)))
            partial = g;
    }
    if (!anyFull && partial) {
        Error("partial-backups-only",
              "Only partial, file or filegroup backups of this database were found, the newest " +
                  SetText(*partial) +
                  ". A piecemeal or file restore from them is not planned: a restore of the whole "
                  "database starts from a full database backup.");
    } else if (!anyFull) {
        Error("no-full-backup",
              "No full database backup of this database was found: a restore has to start from one.");
    } else if (std::none_of(FGroups.begin(), FGroups.end(), [&](const TSetGroup* g) {
                   return g->Header().BackupType == TypeFull && g->Usable() && !FAbandoned.contains(g);
               })) {
        Error("no-full-backup",
              "No complete full database backup of this database was found: every full backup "
              "found lacks stripes or is cut short.");
    } else {
        const TSetGroup* earliest = nullptr;
        for (const TSetGroup* g : FGroups)
            if (g->Header().BackupType == TypeFull && g->Usable() && !FAbandoned.contains(g) &&
                (!earliest || g->Header().BackupEndDate < earliest->Header().BackupEndDate))
                earliest = g;
        Error("no-full-backup", "No complete full database backup ends at or before " +
                                    PlanTimeText(*FOptions.At) + ": the earliest is " + SetText(*earliest) +
                                    ".");
    }
}

void TDatabasePlanner::ExplainShortfall(const TCandidate& chosen)
{
    const TBackupHeader& last = chosen.Steps.back()->Header();
    const std::string reachable = "The database can be restored up to LSN " + Lsn(chosen.Reach) + " (" +
                                  TimeOrUnknown(last.BackupEndDate) + ").";
    // A restore that stopped inside a log backup began the live fork there: reaching it
    // means stopping that log at the fork point, which the plan does not write.
    if (FLiveForkPoint)
        for (const TSetGroup* g : FAbandoned) {
            const TBackupHeader& h = g->Header();
            if (h.BackupType == TypeLog && g->Usable() && Less(h.FirstLSN, *FLiveForkPoint) &&
                Less(*FLiveForkPoint, h.LastLSN) && !Less(chosen.Reach, h.FirstLSN) &&
                Less(chosen.Reach, *FLiveForkPoint)) {
                Error("fork-inside-log",
                      "The database was restored to LSN " + Lsn(*FLiveForkPoint) + ", inside " + SetText(*g) +
                          ", and its newest backups go on from there on recovery fork " +
                          GuidText(FLiveFork) +
                          ". Following them needs that log backup restored up to the fork point only "
                          "(STOPATMARK "
                          "= 'lsn:" +
                          Lsn(*FLiveForkPoint) + "'), which this plan does not write. " + reachable);
                return;
            }
        }
    const auto fork = FLogs.find(chosen.Fork);
    if (fork != FLogs.end()) {
        const size_t next = fork->second.After(chosen.Reach);
        if (next < fork->second.ByFirst.size()) {
            const TSetGroup& later = *fork->second.ByFirst[next];
            Error("log-gap", "No log backup covers LSN " + Lsn(chosen.Reach) + " to " +
                                 Lsn(later.Header().FirstLSN) + ": the log backups taken between " +
                                 TimeOrUnknown(last.BackupEndDate) + " and " +
                                 TimeOrUnknown(later.Header().BackupStartDate) +
                                 " are missing, so the later log backups, from " + SetText(later) +
                                 " on, cannot be applied. " + reachable +
                                 // A log chain that only begins after the data backups is
                                 // the usual sign of a log backup job started late.
                                 (chosen.Steps.size() == chosen.DataSteps
                                      ? " No log backup found continues from the data backups."
                                      : ""));
            return;
        }
    }
    for (const auto& [id, logs] : FLogs)
        if (id != chosen.Fork && logs.Applying(chosen.Reach)) {
            Error("recovery-fork",
                  "Log backups that continue from LSN " + Lsn(chosen.Reach) +
                      " belong to another recovery fork (" + GuidText(id) +
                      "), not to that of the backups before them, and none of them records where it "
                      "branched off: they cannot be applied here. " +
                      reachable);
            return;
        }
    if (FOptions.At)
        Warning("target-not-reached", "No log backup reaches " + PlanTimeText(*FOptions.At) +
                                          ": the last backup of the chain ends at " +
                                          TimeOrUnknown(last.BackupEndDate) + ". " + reachable);
    else
        Error("target-not-reached", "The latest backup of this database reaches LSN " + Lsn(FTarget) +
                                        ", but no restore sequence leads to it. " + reachable);
}

void TDatabasePlanner::CheckSteps(const TCandidate& chosen)
{
    for (size_t i = 0; i < chosen.Steps.size(); ++i) {
        const TSetGroup& g = *chosen.Steps[i];
        const TBackupHeader& h = g.Header();
        const TPlanVersion written{h.SoftwareVersionMajor, h.SoftwareVersionMinor};
        if (FOptions.TargetVersion && written > *FOptions.TargetVersion)
            Error("newer-version", "The plan needs " + SetText(g) + ", written by SQL Server version " +
                                       PlanVersionText(written) + ": a server of version " +
                                       PlanVersionText(*FOptions.TargetVersion) + " cannot restore it.");
        if (FOptions.TargetVersion && h.SoftwareVersionMajor > 0 &&
            h.SoftwareVersionMajor < OldestRestorableMajor(FOptions.TargetVersion->Major))
            Error("older-version", "The plan needs " + SetText(g) + ", written by SQL Server version " +
                                       PlanVersionText(written) + ": a server of version " +
                                       PlanVersionText(*FOptions.TargetVersion) +
                                       " restores backups of version " +
                                       std::to_string(OldestRestorableMajor(FOptions.TargetVersion->Major)) +
                                       " and later only. Restore it on a version in between first.");
        // All copies of a set the server marked damaged carry the mark: there is no better
        // copy to take, and a restore of it needs CONTINUE_AFTER_ERROR and a check after.
        if (h.IsDamaged)
            Error("damaged-set", "The plan uses " + SetText(g) +
                                     ", which the server marked as damaged when it wrote it: the restore "
                                     "fails unless run WITH CONTINUE_AFTER_ERROR, and the database must "
                                     "be checked before it is used.");
        if (h.HasIncompleteMetadata)
            Warning("incomplete-metadata",
                    "The plan uses " + SetText(g) + ", whose metadata is marked incomplete.");
        if (h.HasPassword)
            Warning("password",
                    "The plan uses " + SetText(g) +
                        ", which is protected by a password: its RESTORE needs PASSWORD = N'...'.");
        if (h.IsSnapshot && i < chosen.DataSteps)
            Warning("snapshot-backup",
                    "The plan uses " + SetText(g) +
                        ", a snapshot backup: the backup holds no data pages. Mount (attach) its files "
                        "from the snapshot where the database's files go, then restore it WITH "
                        "METADATA_ONLY, as the script does.");
        if (g.MediaPasswordAlgorithm() != 0)
            Warning("media-password", "The plan uses " + SetText(g) +
                                          ", whose media set is protected by a media password " +
                                          "(algorithm " + std::to_string(g.MediaPasswordAlgorithm()) +
                                          "): its RESTORE needs MEDIAPASSWORD = N'...'.");
        if (FOptions.At && i + 1 == chosen.Steps.size() && i >= chosen.DataSteps && chosen.Reaches &&
            h.HasBulkLoggedData)
            Error("bulk-logged-stop", "The log backup that holds " + PlanTimeText(*FOptions.At) + ", " +
                                          SetText(g) +
                                          ", contains bulk-logged changes: a restore cannot stop inside it.");
    }
}

std::string TDatabasePlanner::UnusedReason(const TSetGroup& g, const TCandidate* chosen) const
{
    const TBackupHeader& h = g.Header();
    if (!g.Complete())
        return "stripes missing: " + NumberList(g.Missing()) + " of " + std::to_string(g.FamilyCount);
    if (!g.Intact())
        return "cut short or damaged, and no intact copy was found";
    if (!g.IsChainType())
        return "a " + KindText(g) +
               ": piecemeal and file restores are not planned, only full, "
               "differential and log backups";
    if (FAbandoned.contains(&g))
        return "on an abandoned recovery branch: the database was later restored to an earlier point";
    if (!chosen)
        return "no full backup to start from";
    const TBackupHeader& full = chosen->Full->Header();
    const TBackupHeader& data = chosen->Steps[chosen->DataSteps - 1]->Header();
    if (h.BackupType == TypeFull) {
        if (!EndsByTarget(g))
            return "ends after the target time";
        return Less(h.LastLSN, full.LastLSN)
                   ? "an older full backup: the plan starts from a later one"
                   : "a newer full backup whose plan takes more steps or reaches less far";
    }
    if (h.BackupType == TypeDifferential) {
        if (!IsBaseOf(*chosen->Full, g))
            return "based on another full backup than the one the plan starts from";
        if (!EndsByTarget(g))
            return "ends after the target time";
        return "an earlier differential on the same full backup: the plan takes the latest";
    }
    if (Compare(h.FirstLSN, h.LastLSN) == 0)
        return "holds no log records (its first and last LSN are equal)";
    if (!Less(data.LastLSN, h.LastLSN))
        return "ends at or before LSN " + Lsn(data.LastLSN) + ", where the data backups of the plan end";
    if (h.RecoveryForkID != chosen->Fork && h.RecoveryForkID != data.RecoveryForkID)
        return "belongs to another recovery fork";
    if (!Less(h.FirstLSN, chosen->Reach))
        return chosen->Reaches ? "after the point the plan restores to"
                               : "beyond the point the plan reaches (see the findings)";
    return "covered by the log backups the plan uses";
}

void TDatabasePlanner::ListUnused(const TCandidate* chosen)
{
    std::vector<const TSetGroup*> ordered(FGroups.begin(), FGroups.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const TSetGroup* a, const TSetGroup* b) {
        return Less(a->Header().LastLSN, b->Header().LastLSN);
    });
    // A plan from an old full over a year of log backups has tens of thousands of steps.
    std::set<const TSetGroup*> steps;
    if (chosen)
        steps.insert(chosen->Steps.begin(), chosen->Steps.end());
    for (const TSetGroup* g : ordered) {
        const bool used = steps.contains(g);
        if (!used) {
            const std::string reason = UnusedReason(*g, chosen);
            for (const auto& [sequence, stripe] : g->Stripes)
                FPlan.Unused.push_back({stripe.File->Path, g->Header().DataSetNumber, reason});
        }
        for (const auto& [stripe, why] : g->Extra)
            FPlan.Unused.push_back({stripe.File->Path, g->Header().DataSetNumber, why});
    }
}

// The first error of a read in the system's own words where the system failed (no time,
// no step), else as the reader wrote it.
}  // namespace

const char* PlanStepKindName(TPlanStepKind kind)
{
    switch (kind) {
    case TPlanStepKind::Full:
        return "full";
    case TPlanStepKind::Differential:
        return "differential";
    case TPlanStepKind::Log:
        return "log";
    }
    return "";
}

const char* FindingSeverityName(TFindingSeverity severity)
{
    return severity == TFindingSeverity::Error ? "error" : "warning";
}

std::optional<TPlanVersion> ParsePlanVersion(const std::string& text)
{
    TPlanVersion version;
    int consumed = 0;
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    if (std::sscanf(text.c_str(), "%3d%n", &version.Major, &consumed) != 1)
        return std::nullopt;
    if (static_cast<size_t>(consumed) < text.size()) {
        int more = 0;
        if (text[static_cast<size_t>(consumed)] != '.' || consumed + 1 == static_cast<int>(text.size()) ||
            !std::isdigit(static_cast<unsigned char>(text[static_cast<size_t>(consumed) + 1])) ||
            std::sscanf(text.c_str() + consumed + 1, "%3d%n", &version.Minor, &more) != 1 ||
            static_cast<size_t>(consumed + 1 + more) != text.size())
            return std::nullopt;
    }
    if (version.Major < 1)
        return std::nullopt;
    return version;
}

std::string PlanVersionText(const TPlanVersion& version)
{
    return std::to_string(version.Major) + "." + std::to_string(version.Minor);
}

std::string PlanTimeText(TDateTime value)
{
    if (value == 0)
        return {};
    const TDateTimeParts p = DecodeDateTime(value);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                  p.Minute, p.Second);
    return text;
}

std::optional<TDateTime> ParsePlanTime(const std::string& text)
{
    TDateTimeParts p;
    char separator = 0;
    int consumed = 0;
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &p.Year, &p.Month, &p.Day, &separator,
                    &p.Hour, &p.Minute, &p.Second, &consumed) != 7 ||
        consumed != 19 || (separator != 'T' && separator != ' '))
        return std::nullopt;
    for (size_t i : {4u, 7u, 13u, 16u})
        if (text[i] != (i < 10 ? '-' : ':'))
            return std::nullopt;
    if (p.Hour > 23 || p.Minute > 59 || p.Second > 59)
        return std::nullopt;
    return EncodeDateTime(p);
}

namespace {

// A binding ID as typed: with or without braces, in either case.
std::string GuidKey(std::string text)
{
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return text;
}

// What the reader says is missing from the last set of a file: a file that ends inside a
// set or a stream holds a copy cut short, though every header of it was read.
std::string CutReason(const TBackupFileReport& report)
{
    std::string reason =
        !report.Warnings.empty() ? NameText(report.Warnings.front()) : ReadFailureText(report);
    // It stands inside a sentence of the finding.
    while (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return reason;
}

}  // namespace

std::u16string FoldCase(const std::u16string& text)
{
    UErrorCode status = U_ZERO_ERROR;
    std::u16string folded(text.size() + 8, u'\0');
    int32_t length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), text.data(),
                                   static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        folded.resize(static_cast<size_t>(length));
        length = u_strFoldCase(folded.data(), length, text.data(), static_cast<int32_t>(text.size()),
                               U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status))
        return text;
    folded.resize(static_cast<size_t>(length));
    return folded;
}

std::string ReadFailureText(const TBackupFileReport& report)
{
    for (const TReadProblem& problem : report.Problems)
        if (problem.Severity == TProblemSeverity::Error && problem.Kind != TProblemKind::NotABackup)
            return NameText(problem.SystemText.empty() ? problem.Text : problem.SystemText);
    // A report made without its records still has its lines.
    return report.ErrorLines.empty() ? std::string() : NameText(report.ErrorLines.front());
}

bool SameDatabaseName(const std::u16string& a, const std::u16string& b)
{
    return a == b || FoldCase(a) == FoldCase(b);
}

bool SelectsDatabase(const std::u16string& selector, const std::u16string& name, const std::string& server,
                     const TGUID& bindingID)
{
    if (SameDatabaseName(selector, name))
        return true;
    const std::string text = Utf16ToUtf8(selector);
    if (!IsZero(bindingID) && GuidKey(text) == GuidKey(GuidText(bindingID)))
        return true;
    const size_t at = selector.rfind(u'@');
    return at != std::u16string::npos && SameDatabaseName(selector.substr(0, at), name) &&
           SameDatabaseName(selector.substr(at + 1), Utf8ToUtf16(server));
}

std::string SystemDatabaseName(const std::u16string& name)
{
    const std::u16string folded = FoldCase(name);
    for (const char* system : {"master", "model", "msdb", "tempdb"})
        if (folded == Utf8ToUtf16(system))
            return system;
    return {};
}

bool HasErrorFinding(const TDatabasePlan& plan)
{
    return std::any_of(plan.Findings.begin(), plan.Findings.end(),
                       [](const TPlanFinding& f) { return f.Severity == TFindingSeverity::Error; });
}

TRestorePlans PlanRestores(const std::vector<TPlanFile>& files, const TPlanOptions& options)
{
    TRestorePlans plans;
    std::vector<TSetGroup> groups;
    groups.reserve(files.size());
    std::map<std::tuple<TGUID, int32_t, const TPlanFile*>, size_t> groupIndex;
    // A database is its binding ID: a rename keeps it, and two databases of one name on
    // two servers differ in it. Old backups without one are told apart by name.
    std::map<std::pair<std::u16string, TGUID>, std::vector<size_t>> databases;

    for (const TPlanFile& file : files) {
        const TBackupFileReport& report = file.Report;
        if (!report.Opened) {
            const std::string why = ReadFailureText(report);
            plans.Skipped.push_back({file.Path, why.empty() ? std::string("could not be opened")
                                                            : "could not be opened: " + why});
            continue;
        }
        if (const std::optional<TNotABackup> verdict = report.NotABackup()) {
            // A compressed backup that could not be read is still a backup: its reason
            // says what it is and why nothing of it could be used.
            plans.Skipped.push_back(
                {file.Path, (verdict->CompressedBackup ? "" : "not a backup: ") + NameText(verdict->Looks)});
            continue;
        }
        bool any = false;
        const std::string cut = CutReason(report);
        // The TAPE block opens the file: the reader gives its media password to the first set.
        const int32_t mediaPassword =
            report.Sets.empty() ? 0 : report.Sets.front().Header.MediaPasswordAlgorithm;
        for (size_t index = 0; index < report.Sets.size(); ++index) {
            const TBackupDetails& set = report.Sets[index];
            const TBackupHeader& h = set.Header;
            if (h.DatabaseName.empty())
                continue;
            any = true;
            // Without a set GUID the stripes of one set cannot be matched: the set stands alone.
            const auto key =
                std::make_tuple(h.BackupSetGUID, h.DataSetNumber, IsZero(h.BackupSetGUID) ? &file : nullptr);
            auto [slot, added] = groupIndex.emplace(key, groups.size());
            if (added) {
                groups.emplace_back();
                groups.back().First = &set;
                groups.back().FamilyCount = std::max(1, h.FamilyCount);
                const auto database = IsZero(h.BindingID)
                                          ? std::make_pair(FoldCase(h.DatabaseName), h.BindingID)
                                          : std::make_pair(std::u16string(), h.BindingID);
                databases[database].push_back(slot->second);
            }
            TSetGroup& g = groups[slot->second];
            const TStripe stripe{&file, &set, index + 1 == report.Sets.size() ? cut : std::string(),
                                 mediaPassword};
            const int32_t sequence = h.FamilySequenceNumber;
            if (sequence < 1 || sequence > g.FamilyCount || h.FamilyCount != g.FamilyCount) {
                g.Extra.push_back({stripe, "stripe " + std::to_string(sequence) + " of " +
                                               std::to_string(h.FamilyCount) +
                                               " does not fit the family of this set"});
                continue;
            }
            auto [known, fresh] = g.Stripes.emplace(sequence, stripe);
            if (fresh)
                continue;
            // An intact copy wins over one cut short, whichever was found first.
            if (!known->second.Cut.empty() && stripe.Cut.empty()) {
                g.Extra.push_back({known->second, "a cut copy of stripe " + std::to_string(sequence) + " (" +
                                                      known->second.Cut + "); an intact copy is in " +
                                                      file.Path});
                // The header of a copy cut short can lack what its end block holds.
                if (g.First == known->second.Set)
                    g.First = &set;
                known->second = stripe;
            } else {
                g.Extra.push_back(
                    {stripe, (stripe.Cut.empty() ? "a copy of stripe " : "a cut copy of stripe ") +
                                 std::to_string(sequence) + ", already in " + known->second.File->Path});
            }
        }
        if (!any)
            plans.Skipped.push_back({file.Path, "holds no backup set"});
    }

    for (auto& [key, indexes] : databases) {
        std::vector<TSetGroup*> members;
        for (size_t i : indexes)
            members.push_back(&groups[i]);
        if (options.Database && std::none_of(members.begin(), members.end(), [&](const TSetGroup* g) {
                const TBackupHeader& h = g->Header();
                return SelectsDatabase(*options.Database, h.DatabaseName, h.ServerName, h.BindingID);
            }))
            continue;
        plans.Databases.push_back(TDatabasePlanner(std::move(members), options).Plan());
    }
    std::stable_sort(plans.Databases.begin(), plans.Databases.end(),
                     [](const TDatabasePlan& a, const TDatabasePlan& b) {
                         return std::tie(a.Name, a.BindingID) < std::tie(b.Name, b.BindingID);
                     });
    return plans;
}
