// Secrets in memory: a password is kept in one buffer that is zeroed before it is
// released, whether it is cleared, replaced, moved from or destroyed, so that no copy
// of it stays behind in freed memory.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// Zeroes the whole buffer of Text (its capacity, not only its length) and empties it.
void WipeString(std::string& Text);

class TSecureString {
public:
    TSecureString() = default;
    explicit TSecureString(std::string_view Text) { Assign(Text); }
    TSecureString(const TSecureString& Other) { Assign(Other.FText); }
    // A short text lives inside the string object itself, so moving would leave its
    // bytes in the source: a move is a copy followed by a wipe of the source.
    TSecureString(TSecureString&& Other) noexcept;
    TSecureString& operator=(const TSecureString& Other);
    TSecureString& operator=(TSecureString&& Other) noexcept;
    ~TSecureString() { WipeString(FText); }

    // The old text is wiped before the new one takes its place.
    void Assign(std::string_view Text);
    void Clear() { WipeString(FText); }

    const std::string& Str() const { return FText; }
    bool Empty() const { return FText.empty(); }
    bool operator==(const TSecureString& Other) const { return FText == Other.FText; }

private:
    std::string FText;
};

} // namespace vesk
