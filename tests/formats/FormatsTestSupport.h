// Shared by the format suites: the RAR archives of libarchive's test data (fetched by
// tests/scripts/fetch-rar-fixtures), and folder trees as maps to compare extractions.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vesk::test {

// The path of a fetched RAR fixture; fails the test when the fixtures are missing.
std::string RarFixture(const std::string& Name);

// Every name below Root: regular files map to their contents, links to their targets
// (so that a link extracted as a file holding its target compares equal), folders to
// "<dir>".
std::map<std::string, std::string> TreeContents(const std::string& Root);

// The archive type the veskarc library sees in the file Archive.
int XarcTypeOf(const std::string& Archive);

// Extracts the volumes, read one after the other, with bsdtar into Folder.
void BsdtarExtract(const std::vector<std::string>& Volumes, const std::string& Folder);

} // namespace vesk::test
