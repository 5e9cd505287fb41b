// Entry names as veskarc gives them, for the listing and the extraction alike
// (XarcNames.cpp says more).
#pragma once

#include "XarcKinds.h"

#include "unrar/RarHeaders.h"

#include <archive.h>
#include <cstddef>
#include <memory>
#include <string>

namespace vesk::xarc {

// The name a single-stream kind (GZIP, UUE) gives its one entry.
std::string SingleEntryName(const std::string& ArchiveName);
// Formats made on Unix, where "\\" is an ordinary character of a name.
bool UnixNames(struct archive* A);
// The bytes of a name that libarchive was told to take byte for byte.
std::string NameBytes(const std::string& Utf8);
bool IsLhaKind(int Type);
// Whether Part is a RAR 5 entry made on Unix.
bool RarUnixName(const vesk::unrar::TRarPart* Part);
// RarPart: the header our reader saw for the entry, when the archive is a RAR one.
std::string EntryName(struct archive* A, struct archive_entry* E, const std::string& ArchiveName, int Index,
                      bool NamesAsBytes = false, const vesk::unrar::TRarPart* RarPart = nullptr);
// The text of a link of E (its target's name) as EntryName gives names.
std::string LinkText(const char* Utf8, const char* Stored);

// libarchive fails the header of a LHA entry whose name is in no character set it can
// convert from (the format names none; Shift-JIS or Latin-1 names, where the format
// comes from, among them), and cannot read on past it. A is opened again by Open
// (which gives libarchive's result) with every name taken byte for byte, and the Skip
// entries before are passed over; the names it then gives are the stored bytes
// (NameBytes), kept as they are on disk, as the 7-Zip road keeps them. False when
// that reader fails too: the header is damaged.
template <typename F>
bool ReopenWithNamesAsBytes(std::unique_ptr<struct archive, int (*)(struct archive*)>& A, int Type,
                            std::size_t Skip, F Open) {
    A.reset(NewReader(Type));
    if (archive_read_set_format_option(A.get(), "lha", "hdrcharset", "ISO-8859-1") != ARCHIVE_OK ||
        Open(A.get()) != ARCHIVE_OK) {
        return false;
    }
    struct archive_entry* e = nullptr;
    for (std::size_t i = 0; i < Skip; ++i) {
        const int r = archive_read_next_header(A.get(), &e);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            return false;
        }
    }
    return true;
}

} // namespace vesk::xarc
