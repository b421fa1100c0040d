#include "uFileKind.h"

std::u16string NotABackupExplanation(const TBackupFileReport& report)
{
    const std::optional<TNotABackup> verdict = report.NotABackup();
    return verdict ? verdict->Text : std::u16string();
}
