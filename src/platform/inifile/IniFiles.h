// Windows-style INI files: "[Section]" headers and "Key=Value" lines, UTF-8 with a
// byte-order mark, CR LF line ends. Section and key names compare without regard to
// ASCII case, as the Windows profile functions do; values are kept as one text each
// (a value such as "0,L,150,T" is never split). Comments and unknown lines survive a
// rewrite.
//
// Values may be secrets (passwords kept in the settings): they live in wiped buffers,
// and so do the file's text while it is read or written.
//
// Writes go through to the disk: every change rewrites the whole file once, unless it
// sits inside a BeginUpdate/EndUpdate bracket, which writes once at its end. A write
// first reads the file again and replays this object's changes on top, so changes
// another process made in the meantime are kept, and replaces the file atomically
// (temporary file in the same folder, flushed, renamed over the old one), so a crash
// never leaves half a file.
#pragma once

#include "rtl/SecureString.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class EIniFileException : public Exception {
    using Exception::Exception;
};

// Replaces FileName with Data in one step: a temporary file beside it is written,
// flushed to the disk and renamed over it, then the folder is flushed. A symbolic link
// named FileName is followed, so the link stays and its target is replaced. A new file
// gets mode 0600; an existing one keeps its mode. Raises EOSError and leaves nothing
// behind when any step fails.
void SaveFileAtomically(const std::string& FileName, std::string_view Data);

// Whole-text conversion as the Delphi runtime's StrToInt does it: optional blanks in
// front, an optional sign, decimal digits, or "$"/"0x" and hexadecimal digits (up to
// 32 bits, taken as signed). False for anything else and for values outside 32 bits.
bool TryStrToInt(std::string_view Text, std::int32_t& Value);

class TIniFile {
public:
    // Reads FileName when it exists; a missing file is an empty document. Raises
    // EIniFileException when the file exists but cannot be read.
    explicit TIniFile(std::string FileName);

    const std::string& FileName() const { return FFileName; }

    bool SectionExists(const std::string& Section) const;
    bool ValueExists(const std::string& Section, const std::string& Ident) const;
    // Default when the key is missing. Blanks around the value are not part of it.
    std::string ReadString(const std::string& Section, const std::string& Ident,
                           const std::string& Default) const;
    // TryStrToInt of the text (a "0x" prefix allowed); Default when missing or not an integer.
    std::int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                             std::int32_t Default) const;
    // ReadInteger(Default as 1 or 0) <> 0.
    bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;
    // Section names in file order.
    std::vector<std::string> ReadSections() const;
    // Key names of a section in file order.
    std::vector<std::string> ReadSection(const std::string& Section) const;

    // Raise EIniFileException for names and values that would change the file's
    // structure: a line break or NUL anywhere, "]" in a section name, "=" in a key, a
    // key that is empty or starts like a section or a comment. Nothing is written then.
    void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
    void WriteInteger(const std::string& Section, const std::string& Ident, std::int32_t Value);
    // "1" or "0".
    void WriteBool(const std::string& Section, const std::string& Ident, bool Value);
    void EraseSection(const std::string& Section);
    void DeleteKey(const std::string& Section, const std::string& Ident);

    // Brackets nest; the outermost EndUpdate writes pending changes once.
    void BeginUpdate();
    void EndUpdate();
    // Writes pending changes now (nothing when there are none). On failure the changes
    // stay pending and the exception passes to the caller.
    void UpdateFile();
    bool HasPendingChanges() const { return !FJournal.empty(); }

    // The document as it would be written (without the byte-order mark).
    std::string ToText() const;

    // Keeps Section out of this object's memory: its values are wiped and dropped now
    // and after every later read of the file, so that reads find nothing there. The
    // file keeps the section; writes to other sections leave it as it is. For secrets
    // that another reader takes straight from the file.
    void KeepSectionOnDiskOnly(const std::string& Section);

private:
    struct TLine {
        bool IsEntry = false;
        std::string Key; // entries
        TSecureString Value;
        std::string Raw; // everything else: comments, blank or unknown lines
    };
    struct TSection {
        std::string Name;
        std::vector<TLine> Lines;
    };
    struct TDocument {
        std::vector<TLine> Preamble; // lines before the first section
        std::vector<TSection> Sections;
    };
    enum class TChangeKind { SetValue, EraseSection, DeleteKey };
    struct TChange {
        TChangeKind Kind;
        std::string Section, Key, Value;
    };

    static TDocument Parse(std::string_view Text);
    // The text of Doc in one buffer of the right size, so that no growing leaves a copy
    // of a value behind; with the byte-order mark in front when Bom.
    static std::string Serialize(const TDocument& Doc, bool Bom = false);
    static void Apply(TDocument& Doc, const TChange& Change);
    static const TSection* FindSection(const TDocument& Doc, const std::string& Name);
    static TSection* FindSection(TDocument& Doc, const std::string& Name);
    static const TLine* FindEntry(const TSection& Sec, const std::string& Key);
    TDocument LoadDocument() const;
    void DropHiddenSections();
    void Change(TChange Change);

    std::string FFileName;
    TDocument FDoc;
    std::vector<TChange> FJournal;
    std::vector<std::string> FHiddenSections;
    int FUpdateCount = 0;
};

} // namespace vesk
