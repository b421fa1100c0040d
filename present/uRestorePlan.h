#pragma once
// Restore planning from backup headers alone: which sets restore a database, from which
// files, in which order, and what stands in the way. The tools and the window plan from
// the same read reports with the same rules, so they never disagree about a chain.
//
// The rules are the server's: a plan starts from a complete full database backup, takes
// the latest differential based on that full, then the log backups in LSN order, each
// applying where the step before it ended. Backups are ordered by LSN, never by their
// dates: those have one-second precision and a full and the differential taken right
// after it often carry the same second.

#include "uBigInteger.h"
#include "uTypesMTF.h"
#include "u_MTFReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One file read for planning: its path as the user gave or the folder search found it
// (UTF-8), and what the reader found in it.
struct TPlanFile {
    std::string Path;
    TBackupFileReport Report;
};

// A server version as a restore compares it: 10.0 and 10.50 are two releases, and the
// older cannot restore the newer's backups.
struct TPlanVersion {
    int32_t Major = 0;
    int32_t Minor = 0;
    friend auto operator<=>(const TPlanVersion&, const TPlanVersion&) = default;
};

struct TPlanOptions {
    // Plan a point in time instead of the latest point, on the clock the backups' dates
    // use.
    std::optional<TDateTime> At;
    // Only the database this selects: its name (compared without regard to case, as the
    // server's usual collations compare names, and any name it had before a rename),
    // NAME@SERVER, or its binding ID with or without braces.
    std::optional<std::u16string> Database;
    // The version of the server the restore runs on: sets written by a newer one cannot
    // be restored there, nor sets older than the oldest version it restores.
    std::optional<TPlanVersion> TargetVersion;
};

enum class TPlanStepKind { Full, Differential, Log };
enum class TFindingSeverity { Error, Warning };

// A database file as the full backup lists it, for the MOVE clauses of a script.
struct TPlanDatabaseFile {
    std::u16string LogicalName;
    std::u16string PhysicalName;
    std::string FileType;  // D, L, F, S as the reader gives them
};

struct TPlanStep {
    TPlanStepKind Kind = TPlanStepKind::Full;
    // The database files this step's set lists that no step before it does: the full
    // lists the database's files, a differential or a log backup those added since, and
    // each of them can only be relocated by the step that creates it.
    std::vector<TPlanDatabaseFile> AddedFiles;
    int32_t Position = 0;            // the FILE = number: the set's place in its media
    std::vector<std::string> Files;  // one per stripe, in family sequence order
    TBigInteger FirstLSN;
    TBigInteger LastLSN;
    TDateTime Start = 0;
    TDateTime Finish = 0;
    bool CopyOnly = false;
    bool HasPassword = false;
    // A snapshot backup: its files are mounted from the snapshot, and RESTORE reads only
    // the metadata (WITH METADATA_ONLY).
    bool Snapshot = false;
    // The media set is protected by a media password (apart from the set's own): RESTORE
    // needs MEDIAPASSWORD.
    bool MediaPassword = false;
    // Read from compressed containers: the server decompresses it as it restores, and it
    // takes the container's bytes, not the backup's, to copy.
    bool Compressed = false;
    // The point in time the step stops at (every step of a point-in-time plan).
    std::optional<TDateTime> StopAt;
};

struct TPlanFinding {
    TFindingSeverity Severity = TFindingSeverity::Warning;
    std::string Code;     // fixed codes, e.g. no-full-backup, missing-stripe, log-gap
    std::string Message;  // plain words, with the LSNs, times and files concerned
};

// A set of the database the plan does not use, once per file that holds it.
struct TPlanUnused {
    std::string File;
    int32_t Position = 0;
    std::string Reason;
};

struct TDatabasePlan {
    std::u16string Name;
    std::string Server;
    TGUID BindingID{};
    std::string RecoveryModel;  // of the newest data backup of the plan, or of the database
    // What was asked for: the latest point, given as the highest LSN that any complete
    // backup of the database reaches, or the point in time At.
    TBigInteger TargetLSN;
    std::optional<TDateTime> TargetTime;
    // True when the steps reach the target and no error finding stands in the way.
    bool Complete = false;
    // The point the steps restore to: the LSN (none for a point in time inside a log
    // backup, which its header cannot tell) and the time.
    std::optional<TBigInteger> RestoresToLSN;
    TDateTime RestoresToTime = 0;
    std::vector<TPlanStep> Steps;
    std::vector<TPlanDatabaseFile> DatabaseFiles;  // of every step, in the order they first appear
    std::vector<TPlanFinding> Findings;            // errors first, then warnings
    std::vector<TPlanUnused> Unused;
};

struct TPlanSkipped {
    std::string File;
    std::string Reason;
};

struct TRestorePlans {
    // Ordered by name, then binding ID.
    std::vector<TDatabasePlan> Databases;
    // Files that are no backup, hold no backup set or could not be read, in input order.
    std::vector<TPlanSkipped> Skipped;
};

// Plans every database found in the files. Files that are not backups (they do not begin
// with a tape header), that hold no set or that could not be opened are listed as
// skipped; they never stop the plan.
[[nodiscard]] TRestorePlans PlanRestores(const std::vector<TPlanFile>& files,
                                         const TPlanOptions& options = {});

// True when the selector of TPlanOptions::Database picks the database of this name, server
// and binding ID.
[[nodiscard]] bool SelectsDatabase(const std::u16string& selector, const std::u16string& name,
                                   const std::string& server, const TGUID& bindingID);
// Database names as the server compares them under its usual, case-insensitive
// collations.
[[nodiscard]] bool SameDatabaseName(const std::u16string& a, const std::u16string& b);
// Text folded to one case, as the server's usual collations and Windows paths compare.
[[nodiscard]] std::u16string FoldCase(const std::u16string& text);
// "master", "model", "msdb" or "tempdb" when the name is one of the system databases
// (in any case), empty otherwise.
[[nodiscard]] std::string SystemDatabaseName(const std::u16string& name);
// True when any finding of the plan is an error.
[[nodiscard]] bool HasErrorFinding(const TDatabasePlan& plan);

// Why a read failed, as a reason a file is skipped: the first error's own words (the
// system's message for a failure of the system), without the time and the name of the
// step that failed, which tell a user nothing; empty when there was no error.
[[nodiscard]] std::string ReadFailureText(const TBackupFileReport& report);

// "full", "differential", "log": the names the JSON and the texts use.
[[nodiscard]] const char* PlanStepKindName(TPlanStepKind kind);
[[nodiscard]] const char* FindingSeverityName(TFindingSeverity severity);
// A date as YYYY-MM-DDTHH:MM:SS, the form the dump and STOPAT use; empty for 0 (not set).
[[nodiscard]] std::string PlanTimeText(TDateTime value);
// Parses MAJOR or MAJOR.MINOR (15, 10.50); nothing when invalid.
[[nodiscard]] std::optional<TPlanVersion> ParsePlanVersion(const std::string& text);
// "10.50", "15.0".
[[nodiscard]] std::string PlanVersionText(const TPlanVersion& version);
// Parses YYYY-MM-DDTHH:MM:SS (a blank instead of the T is accepted); nothing when invalid.
[[nodiscard]] std::optional<TDateTime> ParsePlanTime(const std::string& text);
