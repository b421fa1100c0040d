#pragma once
// A thin object over one file handle: chooses buffered or unbuffered access when it
// opens, keeps its own 64-bit position, tries a failed open (unless the name stands for
// something that is no file) or a failed seek once more, and writes a line into its own
// error list for every failure of the system.

#include "uPlatformFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TFileReaderError {
    std::u16string Text;
    std::optional<int32_t> Code;  // the system's error code, where one was reported
    // Where the file stood when the step failed; -1 for an open.
    int64_t Position = -1;
    // The system's own words for the failure (the part of Text after "error: "), or
    // Text itself for a read that failed without them.
    std::u16string SystemText;
};

class TFileReader {
public:
    explicit TFileReader(std::shared_ptr<TPlatformFileApi> api = PosixFileApi());
    ~TFileReader();
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    bool OpenTargetFile();
    void CloseTargetFile();
    bool ReadTargetFile(uint32_t count, void* dest, uint32_t& delivered);
    bool SeekTargetFile(int64_t distance, TMoveMethod method);

    // Whether the last successful open chose unbuffered access.
    [[nodiscard]] bool Unbuffered() const { return FUnbuffered; }
    [[nodiscard]] TPlatformFileApi& Api() { return *FApi; }

    [[nodiscard]] const std::u16string& FileName() const { return FFileName; }
    void SetFileName(std::u16string name) { FFileName = std::move(name); }
    [[nodiscard]] TPlatformFileApi::THandle Handle() const { return FHandle; }
    [[nodiscard]] const std::vector<TFileReaderError>& Errors() const { return FErrors; }
    // Where the file reader believes the handle stands.
    [[nodiscard]] int64_t Position() const { return FPosition; }
    // A read that follows a failed skip reports the position the skip left from, not
    // the one it aimed at.
    void AssumePosition(int64_t position) { FPosition = position; }

private:
    bool InternalOpenTargetFile();
    void AddSystemError(const char* what, int error, int64_t position);

    std::u16string FFileName;
    TPlatformFileApi::THandle FHandle = TPlatformFileApi::NoHandle;
    std::vector<TFileReaderError> FErrors;
    int64_t FPosition = 0;

    std::shared_ptr<TPlatformFileApi> FApi;
    bool FUnbuffered = false;
    int FLastOpenError = 0;
};
