#pragma once
// The backup reader: walks a Microsoft Tape Format stream block by block, lets the
// handler of each descriptor block and SQL Server metadata block fill the records, and
// steps over every data stream by seeking.

#include "uBackupKind.h"
#include "uBlockReader.h"
#include "uCompressedContainer.h"
#include "uMTFDecode.h"
#include "uReadProblem.h"
#include "uTypesMTF.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// What one read of a backup file answers: whether the file could be opened, the backup
// sets found, the problems met (in order) and, when asked for, the log of every step.
struct TBackupFileReport {
    bool Opened = false;
    // The caller stopped the walk before the end of the file; the sets are those read
    // until then, and CancelledAt is the position of the block the walk did not read.
    bool Cancelled = false;
    int64_t CancelledAt = 0;
    int64_t FileSize = 0;
    TBackupSets Sets;
    std::vector<std::u16string> ErrorLines;
    // What the file lacks although no step of the walk failed, such as the end of a
    // backup set; kept apart from the error lines, which callers match as they are.
    std::vector<std::u16string> Warnings;
    std::vector<std::u16string> LogLines;
    // Every problem of the read as a record, in the order met; ErrorLines and Warnings
    // are the texts of its errors and of its warnings. A file that is no backup has its
    // verdict here too (NotABackup), which the error lines never held.
    std::vector<TReadProblem> Problems;
    // Up to the first 16 bytes of the file, to say what a file that is not a tape-format
    // backup looks like instead; of the stream, for a compressed container whose stream
    // could be read.
    std::vector<uint8_t> FirstBytes;
    // The compressed container the file is, if it is one; FileSize is then the size of
    // the stream it holds.
    TContainerFacts Container;

    // Whether the file, opened, is no tape-format backup, and what it looks like then:
    // decided from what it begins with, the same for every caller.
    [[nodiscard]] std::optional<TNotABackup> NotABackup() const
    {
        return JudgeBackupKind(Opened, FileSize, FirstBytes, Container);
    }
};

struct TReadOptions {
    // Log lines cost memory in proportion to the number of blocks; a caller that never
    // shows them leaves them off.
    bool KeepLog = false;
    bool ReportShortHeader = false;
    bool CheckTapeAddress = false;
    // The file system to read through; the real one when empty.
    std::shared_ptr<TPlatformFileApi> Api;
    // Called before every step of the walk with the read position and the file size;
    // answering false stops the walk there (the report says Cancelled).
    std::function<bool(int64_t position, int64_t fileSize)> OnProgress;
};

// The one entry for callers: reads the backup file at path and answers with its report.
[[nodiscard]] TBackupFileReport ReadBackupFile(const std::u16string& path, const TReadOptions& options = {});

class TMTFReader {
public:
    explicit TMTFReader(std::shared_ptr<TPlatformFileApi> api = PosixFileApi());

    // Walks the file and keeps what it found until the next read; false when the file
    // could not be opened. A name read before by this reader is answered from the sets
    // kept then, without opening the file again.
    bool ReadFile(const std::u16string& FileName, bool ReportShortHeader = false,
                  bool CheckTapeAddress = false);

    [[nodiscard]] const TBackupSets& Sets() const { return FSets; }
    [[nodiscard]] const std::vector<std::u16string>& ErrorLines() const { return FErrorLines; }
    [[nodiscard]] const std::vector<std::u16string>& LogLines() const { return FLogLines; }
    // What the file lacks although no step failed: a set without its end, a stream cut
    // short by the end of the file.
    [[nodiscard]] const std::vector<std::u16string>& Warnings() const { return FWarnings; }
    // The problems of the last read as records (see TBackupFileReport::Problems).
    [[nodiscard]] const std::vector<TReadProblem>& Problems() const { return FProblems; }
    // The compressed container the file read last is, if it is one.
    [[nodiscard]] const TContainerFacts& ContainerFacts() const { return FContainerFacts; }

    void SetKeepLog(bool keep) { FKeepLog = keep; }
    // Called with FStart before every step of the walk; the fuzzer checks with it that
    // the walk only moves forward.
    // A step over 28 bytes of zeros, four of padding and an empty stream of type 0.
    static constexpr int64_t EmptyStepSize = 28;

    // The walk crosses a region of zeros at once; turned off, it takes each of its empty
    // steps, which the tests and the fuzzer compare the crossing with.
    void SetCrossZeros(bool cross) { FCrossZeros = cross; }
    void SetOnStep(std::function<void(int64_t)> onStep) { FOnStep = std::move(onStep); }
    void SetOnProgress(std::function<bool(int64_t, int64_t)> onProgress)
    {
        FOnProgress = std::move(onProgress);
    }
    // A reader that reads once keeps no copy of the sets for a second read of the same
    // name: it would double the records for nothing.
    void SetKeepKnownSets(bool keep) { FKeepKnownSets = keep; }

    // Whether the last read was stopped by the progress callback, and where.
    [[nodiscard]] bool Cancelled() const { return FCancelled; }
    [[nodiscard]] int64_t CancelledAt() const { return FCancelledAt; }
    [[nodiscard]] int64_t FileSize() const { return FFileSize; }
    // Up to the first 16 bytes of the stream read last.
    [[nodiscard]] const std::vector<uint8_t>& FirstBytes() const { return FFirstBytes; }
    // What the last read found, handed over: the reader keeps none of it but the copy
    // for a second read.
    [[nodiscard]] TBackupFileReport TakeReport(bool opened);

private:
    // The tests' narrow view of the walk's state (tests/support).
    friend struct TMTFReaderProbe;

    std::vector<std::u16string> FLogLines;
    std::vector<std::u16string> FErrorLines;
    std::vector<std::pair<std::u16string, int32_t>> FFilegroups;
    // Every file is opened through the container layer, which presents a compressed
    // backup as the stream it holds and passes every other file through.
    std::shared_ptr<TContainerFileApi> FContainer;
    TMTFFileReader FFileReader;
    int64_t FStart = 0;
    int64_t FFileSize = 0;
    bool FCheckTapeAddress = false;
    int32_t FBytesRead = 0;
    TBackupSets FSets;
    TBackupSets FKnownSets;
    // The names (upper case) of the files read before that hold no set.
    std::vector<std::u16string> FKnownWithoutSets;
    int32_t FSetIndex = 0;
    int32_t FSSETCount = 0;
    bool FSetEnded = false;
    // Whether the set filled last has met its end-of-set block. FSetEnded stays true
    // through the first set of a read, and the error lines depend on that; a copy cut
    // inside the first set must still be warned of.
    bool FLastSetEnded = true;
    int32_t FSoftFilemarkSize = 0;
    TGUID FFamilyGUID{};
    int32_t FFamilyCount = 0;
    int32_t FFamilySequence = 0;
    int32_t FMediaPasswordAlgorithm = 0;
    bool FReportShortHeader = false;
    bool FKeepLog = true;
    std::function<void(int64_t)> FOnStep;
    std::function<bool(int64_t, int64_t)> FOnProgress;
    bool FCancelled = false;
    int64_t FCancelledAt = 0;
    // A position from FStart on whose byte is known not to be zero, -1 for none.
    int64_t FNonZeroAt = -1;
    bool FCrossZeros = true;
    std::vector<uint8_t> FFirstBytes;
    std::vector<std::u16string> FWarnings;
    // The memory the records of this read take, as counted, and what a file of this
    // size may make them take; the log has a budget of its own.
    int64_t FRecordBytes = 0;
    int64_t FRecordBudget = 0;
    int64_t FLogBytes = 0;
    int64_t FFilegroupBytes = 0;
    int32_t FChargedSet = -1;
    int64_t FChargedHeader = 0;
    bool FKeepKnownSets = true;
    // Counts what the current set's header takes now; false when the records have
    // outgrown their budget.
    bool ChargeCurrentSet();
    // Where the stream that moved the walk beyond the end of the file began, -1 if none.
    int64_t FStreamPastEnd = -1;
    // Where each set's SSET block begins, by set index: a container's sets are measured
    // in the records that hold them.
    std::vector<int64_t> FSetStarts;
    TContainerFacts FContainerFacts;
    void TakeContainerProblems();
    void MeasureCompressedSets();

    // An error of the step at FStart, of a kind other than data too short when given.
    void AddError(const std::u16string& text, TProblemKind kind = TProblemKind::ShortData);
    void AddProblem(TReadProblem problem);
    // The last error among FProblems, which the cap on error lines replaces.
    size_t FLastError = 0;
    std::vector<TReadProblem> FProblems;
    void AddLog(const std::u16string& text);
    // Logs a label followed by the walk position, building the line only when the log
    // is kept.
    void AddPositionLog(std::u16string_view label);

    using TBlock = TMTFBlock;

private:
    // A packed 5-byte MTF date; an invalid one adds its error line and counts as 0.
    [[nodiscard]] TDateTime DecodeMTFDate(const uint8_t* bytes);

    void ReadBlock();
    void SkipEmptySteps();
    void ReadCommonBlock();
    void ReadStreamBlock();

    void ReadTAPEBlock(const TBlock& block);
    void ReadSSETBlock(const TBlock& block);
    void ReadVOLBBlock(const TBlock& block);
    void ReadESETBlock(const TBlock& block);
    void ReadSFMBBlock(const TBlock& block);
    void ReadRAIDBlock(const TBlock& block);

    void ReadSCINBlock();
    void ReadSFGIBlock();
    void ReadSFINBlock();
    [[nodiscard]] std::u16string FilegroupNameOf(int32_t filegroupID) const;

    // Where each file ID of the current set stands in its Files list: a set may hold
    // 32,767 files, and each SFIN block looks its file up.
    std::unordered_map<int32_t, size_t> FFileIndex;
    int32_t FFileIndexSet = -1;
    // Filegroup ID -> its first place in FFilegroups, so that naming a file's filegroup
    // does not scan a table of up to 32,767 entries once per SFIN block.
    std::unordered_map<int32_t, size_t> FFilegroupIndex;

    // The fixed header of a SQL Server metadata block at FStart (its size is the span's),
    // its declared size, and the block itself as far as that size; false, with the
    // error line written, when the file holds less than either.
    bool ReadMetadataBlock(const std::u16string& tag, std::span<uint8_t> header, int32_t& declared,
                           TBlock& block);
    // Whether the file was read before; its sets are then in FSets.
    bool FindKnownSets(const std::u16string& FileName);
    void KeepSets(const std::u16string& FileName);
    TBackupHeader& CurrentHeader() { return FSets[FSetIndex].Header; }
};
