#pragma once
// The restore plans as people read them and as a T-SQL script for sqlcmd and the query
// window: the same texts in the tools and the window.

#include "uRestorePlan.h"

#include <optional>
#include <string>

// Every database's plan, then the skipped files.
[[nodiscard]] std::string RestorePlansText(const TRestorePlans& plans);
// One database: name, server, the point it restores to, the steps, the findings and the
// sets it does not need.
[[nodiscard]] std::string DatabasePlanText(const TDatabasePlan& plan);

struct TScriptOptions {
    // Restore under this name instead of the backed-up one; the database files then get
    // names made from it, so that the copy never lands on the source's files.
    std::optional<std::u16string> As;
    // When either is set (or As is), one MOVE per database file of every step: log files
    // to LogDir, all others to DataDir (the one given stands for the other), FILESTREAM
    // containers and full-text catalogs to a folder of their own in DataDir. No two files
    // are moved to one path. The folder's own separator is used.
    std::string DataDir;
    std::string LogDir;
    // The folder the server sees the backup files in: the backup paths are written with
    // this folder and their path below the folder all the script's backup files share.
    std::string ServerDir;
    bool Replace = false;
};

// A script for sqlcmd (or the query window in SQLCMD mode) that stops at the first error:
// it opens with :on error exit, and a run outside SQLCMD mode, where that line is only a
// syntax error, turns NOEXEC on and so runs nothing. Then USE master, one batch per step
// and RESTORE ... WITH RECOVERY, unless an error finding stands in the way: the database
// is then left restoring, with a comment saying why. Comment lines before the batches say
// what the plan reaches and list its findings; a plan without steps is comments only.
// Names and paths from the backups are written so that no tool can split them: control
// characters, line separators and "$(" go outside the quotes as NCHAR() values.
[[nodiscard]] std::string RestoreScript(const TDatabasePlan& plan, const TScriptOptions& options = {});
// One script for every database, the opening once, a blank line between the databases.
[[nodiscard]] std::string RestoreScript(const TRestorePlans& plans, const TScriptOptions& options = {});

// Why the script for these plans must not be written: two databases would be restored
// into one name. Empty when each database has a name of its own.
[[nodiscard]] std::string ScriptTargetClash(const TRestorePlans& plans, const TScriptOptions& options = {});

// Text from a backup or a folder as the texts and the comment lines show it: control
// characters, line and paragraph separators and direction controls as escapes (\n,
// \x1b, \u2028), bytes that are not UTF-8 as \xNN, and "$(" as "$\x28", which sqlcmd
// would otherwise take for a variable even in a comment.
[[nodiscard]] std::string VisibleText(const std::string& text);
// The text with each byte that is not part of valid UTF-8 as \\xNN and the rest as it is:
// the form of a path for JSON, which holds only Unicode text.
[[nodiscard]] std::string Utf8OrEscapes(const std::string& text);

// [name] with every ] doubled.
[[nodiscard]] std::string QuoteIdentifier(const std::string& name);
// N'text' with every ' doubled.
[[nodiscard]] std::string QuoteString(const std::string& text);
// N'text' with every ' doubled, and each character a tool could split a line or a batch
// on, or read as a variable, written outside the quotes: N'a' + NCHAR(10) + N'b'. An
// expression, not a literal: RESTORE takes it through a variable.
[[nodiscard]] std::string StringExpression(const std::string& text);
// True when StringExpression(text) is the plain literal QuoteString(text).
[[nodiscard]] bool IsPlainScriptText(const std::string& text);
// The file name of a path written with slashes or backslashes, joined to folder with the
// folder's separator (a backslash when the folder has one or starts with a drive letter).
[[nodiscard]] std::string PathInFolder(const std::string& folder, const std::string& path);
