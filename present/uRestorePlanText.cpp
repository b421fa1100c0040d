#include "uRestorePlanText.h"

#include "uCommonUtils.h"
#include "uTextConvert.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

namespace {

// One character of UTF-8 text: its code point and its length in bytes; a byte that does
// not begin a valid sequence is itself, with length 0.
struct TCodePoint {
    char32_t Value = 0;
    size_t Length = 0;
};

TCodePoint CodePointAt(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return {lead, 1};
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (length == 0 || i + length > text.size())
        return {lead, 0};
    char32_t value = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return {lead, 0};
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {lead, 0};
    return {value, length};
}

// Characters that end a line for some tool (sqlcmd, an editor, a terminal) or change how
// the text around them is shown.
bool IsUnsafe(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string Hex(const char* format, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string U8(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

std::string Padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string Visible(const std::u16string& text)
{
    return VisibleText(Utf16ToUtf8(text));
}

std::string RestoresToText(const TDatabasePlan& plan)
{
    if (plan.Steps.empty())
        return "nothing: no restore sequence could be made";
    std::string text;
    if (plan.RestoresToLSN)
        text = "LSN " + ToString(*plan.RestoresToLSN) + ", ";
    text += plan.RestoresToTime == 0 ? std::string("time unknown") : PlanTimeText(plan.RestoresToTime);
    text += plan.Complete ? " (the target)" : " (short of the target)";
    return text;
}

std::string TargetText(const TDatabasePlan& plan)
{
    if (plan.TargetTime)
        return "the point in time " + PlanTimeText(*plan.TargetTime);
    return "the latest point, LSN " + ToString(plan.TargetLSN);
}

bool UsesBackslash(const std::string& folder)
{
    return folder.find('\\') != std::string::npos ||
           (folder.size() >= 2 && folder[1] == ':' && std::isalpha(static_cast<unsigned char>(folder[0])));
}

// The separators of a path written on either system.
bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

std::vector<std::string> PathParts(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (IsSeparator(c)) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

std::string JoinInFolder(const std::string& folder, const std::vector<std::string>& parts)
{
    const char separator = UsesBackslash(folder) ? '\\' : '/';
    std::string text = folder;
    while (text.size() > 1 && IsSeparator(text.back()))
        text.pop_back();
    for (const std::string& part : parts) {
        if (!text.empty() && text.back() != separator)
            text += separator;
        text += part;
    }
    return text;
}

// The backup files of a script as the server sees them below ServerDir: each keeps its
// path below the folder all of them share, so that two files of one name in two folders
// stay two files.
std::map<std::string, std::string> ServerPaths(const std::vector<const TDatabasePlan*>& plans,
                                               const std::string& serverDir)
{
    std::map<std::string, std::string> mapped;
    if (serverDir.empty())
        return mapped;
    std::vector<std::string> files;
    for (const TDatabasePlan* plan : plans)
        for (const TPlanStep& step : plan->Steps)
            files.insert(files.end(), step.Files.begin(), step.Files.end());
    std::optional<std::vector<std::string>> shared;
    for (const std::string& file : files) {
        std::vector<std::string> folder = PathParts(file);
        folder.pop_back();
        if (!shared) {
            shared = folder;
            continue;
        }
        size_t same = 0;
        while (same < shared->size() && same < folder.size() && (*shared)[same] == folder[same])
            ++same;
        shared->resize(same);
    }
    for (const std::string& file : files) {
        const std::vector<std::string> parts = PathParts(file);
        mapped[file] = JoinInFolder(
            serverDir, std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(shared->size()),
                                                parts.end()));
    }
    return mapped;
}

// A new database name as part of a file name: the characters no file system takes.
std::string FileNamePart(const std::string& name)
{
    std::string text;
    for (size_t i = 0; i < name.size();) {
        const TCodePoint c = CodePointAt(name, i);
        const size_t length = std::max<size_t>(c.Length, 1);
        if (c.Length == 0 || IsUnsafe(c.Value) ||
            std::string_view("\\/:*?\"<>|").find(static_cast<char>(c.Value)) != std::string_view::npos)
            text += '_';
        else
            text.append(name, i, length);
        i += length;
    }
    return text;
}

// Where each database file goes, by logical name; nothing when the script moves no file.
std::map<std::u16string, std::string> MoveTargets(const TDatabasePlan& plan, const TScriptOptions& options)
{
    std::map<std::u16string, std::string> targets;
    if (options.DataDir.empty() && options.LogDir.empty() && !options.As)
        return targets;
    const std::string& dataDir = options.DataDir.empty() ? options.LogDir : options.DataDir;
    const std::string& logDir = options.LogDir.empty() ? options.DataDir : options.LogDir;
    std::set<std::u16string> taken;
    for (const TPlanDatabaseFile& file : plan.DatabaseFiles) {
        // FILESTREAM containers and full-text catalogs are folders; a trailing separator
        // must not make the data folder itself the target.
        std::string physical = U8(file.PhysicalName);
        while (!physical.empty() && IsSeparator(physical.back()))
            physical.pop_back();
        const size_t cut = physical.find_last_of("/\\");
        std::string name = cut == std::string::npos ? physical : physical.substr(cut + 1);
        std::string folder = cut == std::string::npos ? std::string() : physical.substr(0, cut);
        if (name.empty())
            name = FileNamePart(U8(file.LogicalName));
        if (options.As) {
            // Sales.mdf of a copy named Sales_test becomes Sales_test.mdf; a file not
            // named after the database keeps its name behind the new one.
            const std::u16string old = plan.Name;
            const std::u16string name16 = Utf8ToUtf16(name);
            const std::string fresh = FileNamePart(U8(*options.As));
            name = name16.size() >= old.size() && SameDatabaseName(name16.substr(0, old.size()), old)
                       ? fresh + U8(name16.substr(old.size()))
                       : fresh + "_" + name;
        }
        const std::string& chosen = file.FileType == "L" ? logDir : dataDir;
        if (!chosen.empty())
            folder = chosen;
        const bool isFolder = file.FileType == "S" || file.FileType == "F";
        const size_t dot = isFolder ? std::string::npos : name.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string extension = stem.size() == name.size() ? std::string() : name.substr(stem.size());
        std::string target = folder.empty() ? name : JoinInFolder(folder, {name});
        // Windows compares paths without regard to case.
        for (int n = 2; !taken.insert(FoldCase(Utf8ToUtf16(target))).second; ++n) {
            const std::string numbered = stem + "_" + std::to_string(n) + extension;
            target = folder.empty() ? numbered : JoinInFolder(folder, {numbered});
        }
        targets[file.LogicalName] = target;
    }
    return targets;
}

// The values of one statement: plain ones go in as literals, the others through a
// variable declared in the statement's batch.
class TStatementValues {
public:
    std::string String(const std::string& value)
    {
        if (IsPlainScriptText(value))
            return QuoteString(value);
        return Declare("nvarchar(max)", StringExpression(value));
    }
    std::string Database(const std::string& name)
    {
        if (IsPlainScriptText(name))
            return QuoteIdentifier(name);
        return Declare("sysname", StringExpression(name));
    }
    [[nodiscard]] const std::string& Declarations() const { return FDeclarations; }

private:
    std::string Declare(const char* type, const std::string& expression)
    {
        const std::string variable = "@Value" + std::to_string(++FCount);
        FDeclarations += "DECLARE " + variable + " " + type + " = " + expression + ";\n";
        return variable;
    }
    std::string FDeclarations;
    int FCount = 0;
};

std::string Preamble()
{
    return ":on error exit\n"
           ":setvar TarnwickSqlcmdMode \"on\"\n"
           "GO\n"
           "-- Written by tarnwick-plan for sqlcmd, or the query window in SQLCMD mode: it stops at the\n"
           "-- first error. Run without SQLCMD mode, the lines above fail and the batch below turns\n"
           "-- NOEXEC on, so that nothing at all is run.\n"
           "IF N'$(TarnwickSqlcmdMode)' <> N'on'\n"
           "BEGIN\n"
           "    RAISERROR(N'This script needs SQLCMD mode (sqlcmd, or SQLCMD Mode in the query window) to "
           "stop at "
           "the first error. Nothing was run.', 16, 1);\n"
           "    SET NOEXEC ON;\n"
           "END\n"
           "GO\n"
           "USE master;\n"
           "GO\n";
}

std::string DatabaseScript(const TDatabasePlan& plan, const TScriptOptions& options,
                           const std::map<std::string, std::string>& serverPaths)
{
    const std::string name = options.As ? U8(*options.As) : U8(plan.Name);
    std::string text = "-- " + Visible(plan.Name) + " from " + VisibleText(plan.Server) + ": restores to " +
                       RestoresToText(plan) + "\n";
    for (const TPlanFinding& finding : plan.Findings)
        text += std::string("-- ") + FindingSeverityName(finding.Severity) + " " + finding.Code + ": " +
                VisibleText(finding.Message) + "\n";
    if (plan.Steps.empty())
        return text;
    const std::map<std::u16string, std::string> moves = MoveTargets(plan, options);
    if (SystemDatabaseName(plan.Name) == "master" && !options.As) {
        // Run as part of a script, a restore of master fails (the instance is not in
        // single-user mode) or, when it is, stops the instance halfway through the script.
        const TPlanStep& full = plan.Steps.front();
        std::string files;
        for (size_t i = 0; i < full.Files.size(); ++i) {
            const auto mapped = serverPaths.find(full.Files[i]);
            files += (i == 0 ? "DISK = " : ", DISK = ") +
                     StringExpression(mapped == serverPaths.end() ? full.Files[i] : mapped->second);
        }
        return text +
               "-- With the instance started in single-user mode (sqlservr -m), on the same build:\n-- "
               "RESTORE DATABASE [master] FROM " +
               VisibleText(files) + " WITH FILE = " + std::to_string(full.Position) + ", REPLACE;\n";
    }
    for (const TPlanStep& step : plan.Steps) {
        const bool data = step.Kind != TPlanStepKind::Log;
        TStatementValues values;
        std::string statement =
            std::string("RESTORE ") + (data ? "DATABASE " : "LOG ") + values.Database(name) + " FROM ";
        for (size_t i = 0; i < step.Files.size(); ++i) {
            const auto mapped = serverPaths.find(step.Files[i]);
            statement += (i == 0 ? "DISK = " : ", DISK = ") +
                         values.String(mapped == serverPaths.end() ? step.Files[i] : mapped->second);
        }
        statement += " WITH FILE = " + std::to_string(step.Position);
        for (const TPlanDatabaseFile& file : step.AddedFiles) {
            const auto target = moves.find(file.LogicalName);
            if (target == moves.end())
                continue;
            // Declared in the order they stand in the statement.
            const std::string logical = values.String(U8(file.LogicalName));
            statement += ", MOVE " + logical + " TO " + values.String(target->second);
        }
        if (step.Kind == TPlanStepKind::Full && options.Replace)
            statement += ", REPLACE";
        if (step.Snapshot)
            statement += ", METADATA_ONLY";
        if (step.StopAt)
            statement += ", STOPAT = " + QuoteString(PlanTimeText(*step.StopAt));
        statement += ", NORECOVERY";
        if (data)
            statement += ", STATS = 10";
        if (step.HasPassword)
            text += "-- This set is protected by a password: add PASSWORD = N'...' to its WITH clause.\n";
        if (step.MediaPassword)
            text +=
                "-- This media set is protected by a media password: add MEDIAPASSWORD = N'...' to its WITH "
                "clause.\n";
        text += values.Declarations() + statement + ";\nGO\n";
    }
    if (HasErrorFinding(plan)) {
        text +=
            "-- No RESTORE ... WITH RECOVERY: the errors above stand in the way, so the database is left\n"
            "-- restoring. Deal with them first; recovering now would bring it up at the wrong point.\n";
        if (SystemDatabaseName(plan.Name) == "model" && !options.As)
            text += "-- model left restoring keeps the instance from starting: recover or restore it before "
                    "the next restart.\n";
        return text;
    }
    TStatementValues values;
    const std::string statement = "RESTORE DATABASE " + values.Database(name) + " WITH RECOVERY;\nGO\n";
    return text + values.Declarations() + statement;
}

}  // namespace

std::string VisibleText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const TCodePoint c = CodePointAt(text, i);
        if (c.Length == 0) {
            out += Hex("\\x%02x", c.Value);
            ++i;
            continue;
        }
        if (c.Value == '\n' || c.Value == '\r' || c.Value == '\t')
            out += c.Value == '\n' ? "\\n" : c.Value == '\r' ? "\\r" : "\\t";
        else if (IsUnsafe(c.Value))
            out += Hex(c.Value < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c.Value));
        else if (c.Value == '(' && !out.empty() && out.back() == '$')
            out += "\\x28";
        else
            out.append(text, i, c.Length);
        i += c.Length;
    }
    return out;
}

std::string Utf8OrEscapes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const TCodePoint c = CodePointAt(text, i);
        if (c.Length == 0) {
            out += Hex("\\x%02x", c.Value);
            ++i;
        } else {
            out.append(text, i, c.Length);
            i += c.Length;
        }
    }
    return out;
}

bool IsPlainScriptText(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const TCodePoint c = CodePointAt(text, i);
        if (c.Length == 0 || IsUnsafe(c.Value) || (c.Value == '(' && i > 0 && text[i - 1] == '$'))
            return false;
        i += c.Length;
    }
    return true;
}

std::string StringExpression(const std::string& text)
{
    std::vector<std::string> parts;
    std::string literal;
    bool open = false;
    const auto close = [&] {
        if (open)
            parts.push_back(QuoteString(literal));
        literal.clear();
        open = false;
    };
    for (size_t i = 0; i < text.size();) {
        const TCodePoint c = CodePointAt(text, i);
        if (c.Length == 0 || IsUnsafe(c.Value)) {
            // A byte that is no UTF-8 is most likely a Windows-1252 name: its code point
            // is the byte.
            close();
            parts.push_back("NCHAR(" + std::to_string(static_cast<unsigned>(c.Value)) + ")");
            i += std::max<size_t>(c.Length, 1);
            continue;
        }
        if (c.Value == '(' && open && !literal.empty() && literal.back() == '$')
            close();
        literal.append(text, i, c.Length);
        open = true;
        i += c.Length;
    }
    close();
    if (parts.empty())
        return "N''";
    std::string expression;
    for (const std::string& part : parts)
        expression += (expression.empty() ? "" : " + ") + part;
    return expression;
}

std::string QuoteIdentifier(const std::string& name)
{
    std::string text = "[";
    for (char c : name) {
        text += c;
        if (c == ']')
            text += ']';
    }
    return text + "]";
}

std::string QuoteString(const std::string& value)
{
    std::string text = "N'";
    for (char c : value) {
        text += c;
        if (c == '\'')
            text += '\'';
    }
    return text + "'";
}

std::string PathInFolder(const std::string& folder, const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const char separator = UsesBackslash(folder) ? '\\' : '/';
    std::string base = folder;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\'))
        base.pop_back();
    if (!base.empty() && base.back() != separator)
        base += separator;
    return base + name;
}

std::string DatabasePlanText(const TDatabasePlan& plan)
{
    std::string text = "Database " + Visible(plan.Name) + " on " +
                       (plan.Server.empty() ? "an unnamed server" : VisibleText(plan.Server)) +
                       " (binding ID " + GuidText(plan.BindingID) + ")\n";
    if (!plan.RecoveryModel.empty())
        text += "  Recovery model: " + VisibleText(plan.RecoveryModel) + "\n";
    text += "  Target: " + TargetText(plan) + "\n";
    text += "  Restores to: " + RestoresToText(plan) + "\n";
    if (!plan.Steps.empty()) {
        text += "  Steps:\n";
        for (size_t i = 0; i < plan.Steps.size(); ++i) {
            const TPlanStep& step = plan.Steps[i];
            std::string files;
            for (const std::string& file : step.Files)
                files += (files.empty() ? "" : ", ") + VisibleText(file);
            std::string kind = PlanStepKindName(step.Kind);
            if (step.CopyOnly)
                kind += " (copy-only)";
            // A position of four digits or more still leaves a blank before the files.
            std::string position = Padded(std::to_string(step.Position), 4);
            if (position.back() != ' ')
                position += ' ';
            text += "    " + Padded(std::to_string(i + 1) + ".", 4) + Padded(kind, 24) + "finished " +
                    Padded(step.Finish == 0 ? std::string("unknown") : PlanTimeText(step.Finish), 20) +
                    "  FILE = " + position + files;
            if (step.StopAt)
                text += "  (stop at " + PlanTimeText(*step.StopAt) + ")";
            if (step.Compressed)
                text += "  (compressed)";
            text += "\n";
        }
    }
    if (!plan.Findings.empty()) {
        text += "  Findings:\n";
        for (const TPlanFinding& finding : plan.Findings)
            text += std::string("    ") + FindingSeverityName(finding.Severity) + " " + finding.Code + ": " +
                    VisibleText(finding.Message) + "\n";
    }
    if (!plan.Unused.empty()) {
        text += "  Not needed:\n";
        for (const TPlanUnused& unused : plan.Unused)
            text += "    " + VisibleText(unused.File) + ", FILE = " + std::to_string(unused.Position) + ": " +
                    VisibleText(unused.Reason) + "\n";
    }
    return text;
}

std::string RestorePlansText(const TRestorePlans& plans)
{
    std::string text;
    for (const TDatabasePlan& plan : plans.Databases)
        text += (text.empty() ? "" : "\n") + DatabasePlanText(plan);
    if (plans.Databases.empty())
        text += "No database found.\n";
    if (!plans.Skipped.empty()) {
        text += "\nSkipped files:\n";
        for (const TPlanSkipped& skipped : plans.Skipped)
            text += "  " + VisibleText(skipped.File) + ": " + VisibleText(skipped.Reason) + "\n";
    }
    return text;
}

std::string RestoreScript(const TDatabasePlan& plan, const TScriptOptions& options)
{
    return Preamble() + DatabaseScript(plan, options, ServerPaths({&plan}, options.ServerDir));
}

std::string RestoreScript(const TRestorePlans& plans, const TScriptOptions& options)
{
    std::vector<const TDatabasePlan*> all;
    for (const TDatabasePlan& plan : plans.Databases)
        all.push_back(&plan);
    const std::map<std::string, std::string> serverPaths = ServerPaths(all, options.ServerDir);
    std::string text = Preamble();
    for (size_t i = 0; i < all.size(); ++i)
        text += (i == 0 ? "" : "\n") + DatabaseScript(*all[i], options, serverPaths);
    return text;
}

std::string ScriptTargetClash(const TRestorePlans& plans, const TScriptOptions& options)
{
    std::vector<std::pair<std::u16string, std::vector<const TDatabasePlan*>>> targets;
    for (const TDatabasePlan& plan : plans.Databases) {
        // A plan without steps restores nothing: its script is comments only.
        if (plan.Steps.empty())
            continue;
        const std::u16string target = options.As ? *options.As : plan.Name;
        auto same = std::find_if(targets.begin(), targets.end(),
                                 [&](const auto& t) { return SameDatabaseName(t.first, target); });
        if (same == targets.end())
            targets.push_back({target, {&plan}});
        else
            same->second.push_back(&plan);
    }
    for (const auto& [target, members] : targets) {
        if (members.size() < 2)
            continue;
        std::string list;
        for (size_t i = 0; i < members.size(); ++i)
            list += std::string(i == 0                    ? ""
                                : i + 1 == members.size() ? " and "
                                                          : ", ") +
                    Visible(members[i]->Name) + " on " +
                    (members[i]->Server.empty() ? "an unnamed server" : VisibleText(members[i]->Server)) +
                    " (binding ID " + GuidText(members[i]->BindingID) + ")";
        return std::to_string(members.size()) + " databases would be restored into one database, " +
               Visible(target) + ": " + list +
               ". Select one with --database NAME@SERVER or --database BINDING-ID.";
    }
    return {};
}
