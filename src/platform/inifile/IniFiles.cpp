/*
 * Reads, edits and writes INI files while keeping every line the program does not touch. TIniFile
 * parses the file into a TDocument (preamble lines, then sections of entry and raw lines), and
 * reads look only at that in-memory copy. Each write goes through Change, which applies a TChange
 * to the copy at once and records it in a journal. UpdateFile later reads the disk again, replays
 * the journal on the fresh document, serializes it and hands the text to SaveFileAtomically.
 * Buffers holding file text are wiped after use, and sections marked with KeepSectionOnDiskOnly
 * are dropped from memory after every load.
 */
#include "inifile/IniFiles.h"

#include "rtl/CodePage.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// Only space and tab count as blanks, so other whitespace such as a form feed stays part of names
// and values.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case folding covers A to Z only, so the bytes of UTF-8 letters must match exactly: "Ü" and "ü"
// are different names.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// Values enclosed in a matching pair of quotes lose them on reading, as the Windows
// profile functions do; that is also how blanks at either end survive.
std::string_view UnquoteValue(std::string_view v) {
    // Both quotes must be the same character: "abc" in double quotes gives abc, while a double
    // quote closed by a single quote is kept whole. A lone quote character stays as it is.
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// Quotes are added wherever reading would otherwise change the value. " x" would lose its blank to
// TrimBlanks, and 'a' would lose its quotes to UnquoteValue, so it is written as "'a'", which
// reads back as 'a'.
bool NeedsQuotes(const std::string& v) {
    const bool edgeBlank = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()));
    const bool looksQuoted = v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front();
    return edgeBlank || looksQuoted;
}

bool HasLineBreakOrNul(std::string_view s) {
    // The set gets an explicit length of 3 so that the NUL byte is part of it; a plain literal
    // would end at that byte.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// These rules match Parse, which ends a section name at the first "]" and trims blanks from it, so
// a name breaking either rule would read back as a different name.
void CheckSectionName(const std::string& Section) {
    if (Section.empty() || HasLineBreakOrNul(Section) || Section.find(']') != std::string::npos ||
        TrimBlanks(Section).size() != Section.size()) {
        throw EIniFileException(Format("Invalid section name \"%s\"", {Section}));
    }
}

void CheckKeyName(const std::string& Ident) {
    // A key starting with "[" would read back as a section header, one starting with ";" or "#" as
    // a comment, and an "=" inside it would move the split between key and value.
    if (Ident.empty() || HasLineBreakOrNul(Ident) || Ident.find('=') != std::string::npos ||
        Ident.front() == '[' || Ident.front() == ';' || Ident.front() == '#' ||
        TrimBlanks(Ident).size() != Ident.size()) {
        throw EIniFileException(Format("Invalid key name \"%s\"", {Ident}));
    }
}

void CheckValue(const std::string& Ident, const std::string& Value) {
    // Only line breaks and NUL are refused. An "=" is allowed because Parse splits at the first
    // "=", and quotes and edge blanks are handled by NeedsQuotes.
    if (HasLineBreakOrNul(Value)) {
        throw EIniFileException(Format("The value of \"%s\" holds a line break", {Ident}));
    }
}

// Owns one file descriptor and closes it on destruction, also when an exception leaves the scope.
// Release hands the descriptor back so the caller can close it and check the result.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }

private:
    int FFd;
};

} // namespace

// Only spaces are skipped in front; a tab or a trailing blank makes the text fail.
bool TryStrToInt(std::string_view Text, std::int32_t& Value) {
    std::size_t i = 0;
    while (i < Text.size() && Text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
        negative = Text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < Text.size() && Text[i] == '$') {
        hex = true;
        ++i;
    } else if (i + 1 < Text.size() && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= Text.size()) {
        return false;
    }
    std::uint64_t magnitude = 0;
    for (; i < Text.size(); ++i) {
        const char c = Text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Checking after every digit keeps the 64-bit accumulator from overflowing on long inputs
        // in either base.
        if (magnitude > 0xFFFFFFFFull) {
            return false;
        }
    }
    if (hex) {
        // Hexadecimal text spells the 32 bits; the sign applies afterwards.
        const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        Value = negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(bits)) : bits;
        return true;
    }
    // The negative side allows one more: "-2147483648" has the magnitude 0x80000000 and is
    // accepted, while "2147483648" is rejected.
    if (negative ? magnitude > 0x80000000ull : magnitude > 0x7FFFFFFFull) {
        return false;
    }
    Value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
}

void SaveFileAtomically(const std::string& FileName, std::string_view Data) {
    std::string target = FileName;
    struct stat lst {};
    if (::lstat(FileName.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* resolved = ::realpath(FileName.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    // Removes the temporary file when one exists and raises with the errno captured at the failing
    // call, before unlink can change it.
    const auto fail = [&](const std::string& tmp, int err) {
        if (!tmp.empty()) {
            ::unlink(tmp.c_str());
        }
        RaiseLastOSError(Format("Cannot write file \"%s\"", {FileName}), err);
    };

    std::string tmp = target + ".XXXXXX";
    // mkostemp replaces the six X's with a unique suffix and creates the file with mode 0600. It
    // sits in the target's folder, so the rename stays within one file system.
    TFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        fail("", errno);
    }
    struct stat st {};
    // An existing regular file passes its permission bits on to the replacement; a new file keeps
    // 0600.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fchmod(fd.Get(), st.st_mode & 07777);
    }
    std::size_t done = 0;
    // A write may store fewer bytes than asked, so the loop goes on from the offset reached, and
    // an interrupted call is retried.
    while (done < Data.size()) {
        const ssize_t n = ::write(fd.Get(), Data.data() + done, Data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(tmp, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on the disk before the rename makes it visible, or a crash could leave the
    // name pointing at an incomplete file.
    if (::fsync(fd.Get()) != 0) {
        fail(tmp, errno);
    }
    // The descriptor is released before closing so that TFd does not close it a second time. A
    // failed close can report a write error, hence the check.
    if (::close(fd.Release()) != 0) {
        fail(tmp, errno);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        fail(tmp, errno);
    }
    // The rename itself must reach the disk too.
    const std::string folder = ExtractFilePath(target);
    // A folder that cannot be opened skips the flush without an error; the result of fsync is not
    // checked either.
    TFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) {
        ::fsync(dir.Get());
    }
}

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
    // The constructor raises when the file exists but cannot be read.
    FDoc = LoadDocument();
}

void TIniFile::KeepSectionOnDiskOnly(const std::string& Section) {
    // Hidden names accumulate, and every one is applied again after each later reload in
    // UpdateFile.
    FHiddenSections.push_back(Section);
    DropHiddenSections();
}

void TIniFile::DropHiddenSections() {
    // Every section with that name is erased, not only the first, and matching ignores ASCII case.
    for (const auto& hidden : FHiddenSections) {
        // The values' own buffers wipe themselves as they go.
        std::erase_if(FDoc.Sections, [&](const TSection& s) { return SameName(s.Name, hidden); });
    }
}

TIniFile::TDocument TIniFile::LoadDocument() const {
    TFd fd(::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        // A missing file gives an empty document, so the first write creates the file.
        if (errno == ENOENT) {
            return {};
        }
        RaiseLastOSError(Format("Cannot read file \"%s\"", {FFileName}), errno);
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        RaiseLastOSError(Format("Cannot read file \"%s\"", {FFileName}), errno);
    }
    // Anything other than a regular file, such as a directory or a pipe, is refused before reading
    // starts.
    if (!S_ISREG(st.st_mode)) {
        throw EIniFileException(Format("Cannot read file \"%s\". It is not a regular file", {FFileName}));
    }
    // The text may hold secrets: it is read into one buffer of the file's size and
    // wiped once parsed.
    std::string raw;
    // The destructor wipes raw on every way out of the function, including the exceptions raised
    // below.
    struct TWipe {
        std::string& Text;
        ~TWipe() { WipeString(Text); }
    } wipe{raw};
    // The buffer is sized from fstat in advance, so a file that keeps its size never makes raw
    // reallocate and leave a copy in freed memory.
    raw.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::explicit_bzero(buf, sizeof buf);
            RaiseLastOSError(Format("Cannot read file \"%s\"", {FFileName}), errno);
        }
        if (n == 0) {
            break;
        }
        // Example: a file of 100 bytes gets a capacity of at least 101. If 150 bytes arrive, 0 +
        // 150 exceeds that, so a buffer of at least 300 bytes takes over and the old one is wiped.
        if (raw.size() + static_cast<std::size_t>(n) > raw.capacity()) {
            // The file grew while it was read: move to a larger buffer, wiping the old.
            std::string larger;
            larger.reserve(2 * (raw.size() + static_cast<std::size_t>(n)));
            larger.assign(raw);
            raw.swap(larger);
            WipeString(larger);
        }
        raw.append(buf, static_cast<std::size_t>(n));
    }
    ::explicit_bzero(buf, sizeof buf);
    // Parse copies what it keeps into the document, so wiping raw afterwards loses nothing.
    return Parse(raw);
}

TIniFile::TDocument TIniFile::Parse(std::string_view Text) {
    // Declared before the loop because Text may be redirected into it and must stay valid until
    // parsing ends.
    TSecureString decoded;
    // The mark is optional on reading, although UpdateFile always writes it.
    if (Text.substr(0, Utf8Bom.size()) == Utf8Bom) {
        Text.remove_prefix(Utf8Bom.size());
    }
    if (!IsValidUtf8(Text)) {
        // A file edited by hand with an older editor: take it as Windows-1252.
        std::string converted = SingleByteToUtf8(Text, TSingleByteCodePage::cp1252);
        decoded.Assign(converted);
        WipeString(converted);
        Text = decoded.Str();
    }
    TDocument doc;
    std::vector<TLine>* lines = &doc.Preamble;
    std::size_t pos = 0;
    while (pos < Text.size()) {
        // A line may end in CR LF, LF or a lone CR. A CR LF pair counts as one line end, so it
        // does not produce an empty line.
        std::size_t end = Text.find_first_of("\r\n", pos);
        std::string_view line =
            Text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (end == std::string_view::npos) {
            pos = Text.size();
        } else {
            pos = end + ((Text[end] == '\r' && end + 1 < Text.size() && Text[end + 1] == '\n') ? 2 : 1);
        }
        const std::string_view t = TrimBlanks(line);
        // A header needs no closing bracket: "[Main" opens a section named Main, and any text
        // after "]" is ignored. Sections with the same name stay separate entries in the document.
        if (!t.empty() && t.front() == '[') {
            const std::size_t close = t.find(']');
            const std::string_view name =
                close == std::string_view::npos ? t.substr(1) : t.substr(1, close - 1);
            doc.Sections.push_back(TSection{std::string(TrimBlanks(name)), {}});
            lines = &doc.Sections.back().Lines;
            continue;
        }
        TLine l;
        const std::size_t eq = t.find('=');
        // Comments, lines without "=" and lines with a blank key part, such as "=x", are kept as
        // they are in Raw. Entry lines are stored trimmed and unquoted, so Key = "a" is written
        // back as Key=a.
        if (!t.empty() && t.front() != ';' && t.front() != '#' && eq != std::string_view::npos &&
            !TrimBlanks(t.substr(0, eq)).empty()) {
            l.IsEntry = true;
            l.Key = std::string(TrimBlanks(t.substr(0, eq)));
            l.Value.Assign(UnquoteValue(TrimBlanks(t.substr(eq + 1))));
        } else {
            l.Raw = std::string(line);
        }
        lines->push_back(std::move(l));
    }
    // Blank lines that close a section are layout; Serialize puts one between sections.
    const auto dropTrailingBlanks = [](std::vector<TLine>& ls) {
        // Without this, the blank line that Serialize puts before each section would add one more
        // blank line on every rewrite.
        while (!ls.empty() && !ls.back().IsEntry && TrimBlanks(ls.back().Raw).empty()) {
            ls.pop_back();
        }
    };
    dropTrailingBlanks(doc.Preamble);
    for (auto& s : doc.Sections) {
        dropTrailingBlanks(s.Lines);
    }
    return doc;
}

std::string TIniFile::Serialize(const TDocument& Doc, bool Bom) {
    // Room for everything first: quotes, "=", line ends and brackets included.
    std::size_t room = Utf8Bom.size();
    // Each line reserves 5 extra bytes ("=", two quotes, CR LF) and each section 6 ("[", "]" and
    // two CR LF pairs, one of them for the separating blank line). The total counts the three
    // bytes of the mark whether or not it is written.
    const auto measure = [&room](const std::vector<TLine>& ls) {
        for (const auto& l : ls) {
            room += l.Key.size() + l.Value.Str().size() + l.Raw.size() + 5;
        }
    };
    measure(Doc.Preamble);
    for (const auto& s : Doc.Sections) {
        room += s.Name.size() + 6;
        measure(s.Lines);
    }
    std::string out;
    out.reserve(room);
    if (Bom) {
        out += Utf8Bom;
    }
    const auto putLines = [&out](const std::vector<TLine>& ls) {
        for (const auto& l : ls) {
            if (l.IsEntry) {
                const std::string& v = l.Value.Str();
                const bool quote = NeedsQuotes(v);
                out += l.Key;
                out += '=';
                if (quote) {
                    out += '"';
                }
                out += v;
                if (quote) {
                    out += '"';
                }
            } else {
                out += l.Raw;
            }
            out += "\r\n";
        }
    };
    putLines(Doc.Preamble);
    // A blank line goes before every section, except before the first one when there is no
    // preamble.
    bool first = Doc.Preamble.empty();
    for (const auto& s : Doc.Sections) {
        if (!first) {
            out += "\r\n";
        }
        first = false;
        out += '[';
        out += s.Name;
        out += "]\r\n";
        putLines(s.Lines);
    }
    return out;
}

std::string TIniFile::ToText() const {
    return Serialize(FDoc);
}

const TIniFile::TSection* TIniFile::FindSection(const TDocument& Doc, const std::string& Name) {
    for (const auto& s : Doc.Sections) {
        if (SameName(s.Name, Name)) {
            return &s;
        }
    }
    return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(TDocument& Doc, const std::string& Name) {
    // Doc is not const here, so writing through the pointer that the const overload finds is
    // allowed, and both overloads share one search.
    return const_cast<TSection*>(FindSection(static_cast<const TDocument&>(Doc), Name));
}

const TIniFile::TLine* TIniFile::FindEntry(const TSection& Sec, const std::string& Key) {
    for (const auto& l : Sec.Lines) {
        if (l.IsEntry && SameName(l.Key, Key)) {
            return &l;
        }
    }
    return nullptr;
}

void TIniFile::Apply(TDocument& Doc, const TChange& Change) {
    switch (Change.Kind) {
    case TChangeKind::SetValue: {
        // Only the first section with that name is searched. When there is none, one is added at
        // the end with the name as the caller spelled it.
        TSection* sec = FindSection(Doc, Change.Section);
        if (sec == nullptr) {
            Doc.Sections.push_back(TSection{Change.Section, {}});
            sec = &Doc.Sections.back();
        }
        if (auto* entry = const_cast<TLine*>(FindEntry(*sec, Change.Key))) {
            entry->Value.Assign(Change.Value);
            return;
        }
        // New keys go after the section's last key, ahead of any closing comments.
        auto at = sec->Lines.end();
        for (auto it = sec->Lines.begin(); it != sec->Lines.end(); ++it) {
            if (it->IsEntry) {
                at = it + 1;
            }
        }
        TLine l;
        l.IsEntry = true;
        l.Key = Change.Key;
        l.Value.Assign(Change.Value);
        sec->Lines.insert(at, std::move(l));
        return;
    }
    case TChangeKind::EraseSection:
        // Every section with that name is removed, duplicates included.
        std::erase_if(Doc.Sections, [&](const TSection& s) { return SameName(s.Name, Change.Section); });
        return;
    case TChangeKind::DeleteKey:
        if (TSection* sec = FindSection(Doc, Change.Section)) {
            // Every matching key is removed, but only in the first section with that name.
            std::erase_if(sec->Lines,
                          [&](const TLine& l) { return l.IsEntry && SameName(l.Key, Change.Key); });
        }
        return;
    }
}

bool TIniFile::SectionExists(const std::string& Section) const {
    return FindSection(FDoc, Section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
    const TSection* sec = FindSection(FDoc, Section);
    return sec != nullptr && FindEntry(*sec, Ident) != nullptr;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
    if (const TSection* sec = FindSection(FDoc, Section)) {
        if (const TLine* l = FindEntry(*sec, Ident)) {
            return l->Value.Str();
        }
    }
    return Default;
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                                   std::int32_t Default) const {
    std::int32_t v = 0;
    // The empty default makes a missing key fail the conversion, so it gives Default like any text
    // that is not an integer.
    return TryStrToInt(ReadString(Section, Ident, ""), v) ? v : Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
    // Any nonzero integer is true: "2" and "-1" give true, while "yes" gives Default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    // A duplicated section is listed once for each time it occurs; hidden sections are not listed.
    for (const auto& s : FDoc.Sections) {
        names.push_back(s.Name);
    }
    return names;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& Section) const {
    std::vector<std::string> keys;
    if (const TSection* sec = FindSection(FDoc, Section)) {
        for (const auto& l : sec->Lines) {
            if (l.IsEntry) {
                keys.push_back(l.Key);
            }
        }
    }
    return keys;
}

void TIniFile::Change(TChange C) {
    // The change goes into FDoc first so that reads see it at once, even inside a bracket. It also
    // goes into the journal, to be replayed on the copy read from the disk.
    Apply(FDoc, C);
    FJournal.push_back(std::move(C));
    // Outside a bracket every call writes the file. When that write fails, the change stays in
    // FDoc and stays pending in the journal.
    if (FUpdateCount == 0) {
        UpdateFile();
    }
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
    CheckSectionName(Section);
    CheckKeyName(Ident);
    CheckValue(Ident, Value);
    Change({TChangeKind::SetValue, Section, Ident, Value});
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, std::int32_t Value) {
    WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
    WriteString(Section, Ident, Value ? "1" : "0");
}

void TIniFile::EraseSection(const std::string& Section) {
    // Unlike WriteString, neither this nor DeleteKey checks the names.
    Change({TChangeKind::EraseSection, Section, "", ""});
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
    Change({TChangeKind::DeleteKey, Section, Ident, ""});
}

void TIniFile::BeginUpdate() {
    ++FUpdateCount;
}

void TIniFile::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate does nothing.
    if (FUpdateCount > 0 && --FUpdateCount == 0) {
        UpdateFile();
    }
}

void TIniFile::UpdateFile() {
    if (FJournal.empty()) {
        return;
    }
    // Start from what is on the disk now, so another program's changes since our last
    // read survive, and lay ours over it.
    TDocument doc = LoadDocument();
    for (const auto& c : FJournal) {
        Apply(doc, c);
    }
    // The mark is written on every save, also for files that had none before.
    std::string text = Serialize(doc, true);
    try {
        SaveFileAtomically(FFileName, text);
    } catch (...) {
        WipeString(text);
        throw;
    }
    WipeString(text);
    // The merged document replaces FDoc, so changes made by other programs are visible to reads
    // from now on. Hidden sections came back with the reload and are dropped again.
    FDoc = std::move(doc);
    DropHiddenSections();
    // The journal is cleared only after a successful save, so a failed attempt keeps every change
    // for the next one.
    FJournal.clear();
}

} // namespace vesk
