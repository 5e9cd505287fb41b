// Runtime basics every subsystem stands on: the one exception base, Delphi-style
// message formatting and the host path and file routines.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace vesk {

// Base of every error the system raises; the message is UTF-8.
class Exception : public std::exception {
public:
    explicit Exception(std::string Message, int HelpContext = 0)
        : FMessage(std::move(Message)), FHelpContext(HelpContext) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string Message) { FMessage = std::move(Message); }
    int HelpContext() const noexcept { return FHelpContext; }

private:
    std::string FMessage;
    int FHelpContext;
};

// An operating-system call failed; ErrorCode is the errno value.
class EOSError : public Exception {
public:
    EOSError(std::string Message, int ErrorCode) : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

class EConvertError : public Exception {
    using Exception::Exception;
};

// One argument of Format: "%s" takes text, "%d", "%u" and "%x" take integers.
using FormatArg = std::variant<std::string, std::int64_t>;

// Formats in the manner of the classic runtime: %s, %d, %u, %x, %X, %%, with an
// optional "-" flag, "0" flag and width ("%5d", "%-10s", "%08X"). Arguments a
// format does not use are ignored; a placeholder without an argument stays empty.
std::string Format(std::string_view Fmt, std::initializer_list<FormatArg> Args);

// The system's text for an errno value.
std::string SysErrorMessage(int ErrorCode);

// Raises EOSError for errno with "What: <system text>".
[[noreturn]] void RaiseLastOSError(const std::string& What, int ErrorCode);

// --- Host paths (POSIX: "/" is the only separator) -------------------------------

constexpr char PathDelim = '/';

std::string IncludeTrailingPathDelimiter(const std::string& Path);
std::string ExcludeTrailingPathDelimiter(const std::string& Path);
// Part after the last "/".
std::string ExtractFileName(const std::string& Path);
// Part up to and including the last "/"; empty when there is none.
std::string ExtractFilePath(const std::string& Path);
// Extension with its dot, from the last "." of the file name part; empty when none.
std::string ExtractFileExt(const std::string& Path);
std::string ChangeFileExt(const std::string& Path, const std::string& Ext);
// Absolute form with "." and ".." resolved lexically and repeated "/" folded; a
// relative path is taken against the current folder. A trailing "/" is kept.
std::string ExpandFileName(const std::string& Path);
// The full path a chain of symbolic links at Path leads to (Path itself, made full,
// when no link is there); a link that cannot be read ends the chain where it stands.
std::string FollowLinks(const std::string& Path);
// Path of Target relative to the folder BaseFolder (both absolute); "../" parts
// appear when Target lies outside it.
std::string ExtractRelativePath(const std::string& BaseFolder, const std::string& Target);
std::string GetCurrentDir();
// The user's home folder: $HOME when it is an absolute path, else the password
// database's (absolute), else "/"; without a trailing "/".
std::string UserHomeFolder();
// A path the user typed, with "~" alone or before a "/" made the home folder, as the
// shell and the desktop's file dialogs read it; the "/"s after the "~" fold into one,
// and blanks before it are dropped with it (" ~/x" is home in every box, as in a box
// that trims). "~name" and a "~" further on are names like any other, and so is
// everything else, leading blanks included.
// Every box that takes a typed path, and the self-extractor, read "~" through this.
std::string ExpandHomeFolder(const std::string& Typed);

bool FileExists(const std::string& Path);      // a regular file (links followed)
bool DirectoryExists(const std::string& Path); // a folder (links followed)
// Creates the folder and all missing parents; true when it exists afterwards, else
// false with errno saying why.
bool ForceDirectories(const std::string& Path);
bool DeleteFile(const std::string& Path);
bool RemoveDir(const std::string& Path);
bool RenameFile(const std::string& OldName, const std::string& NewName);
// Size in bytes, or -1 when the file cannot be examined.
std::int64_t FileSizeOf(const std::string& Path);
// The largest file this process may write (its file-size limit, ulimit -f): no byte
// can be written at or past this offset. INT64_MAX when there is no limit.
std::int64_t FileSizeLimit();
// How many more files this process may hold open for one task, each taking Each
// descriptors: at most Most, and within its limit of open files (ulimit -n) beside the
// descriptors it holds already and Reserve for everything else; at least 1.
std::size_t OpenFilesRoom(std::size_t Most, std::size_t Reserve, std::size_t Each);

} // namespace vesk
