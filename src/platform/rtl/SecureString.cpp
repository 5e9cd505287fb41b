#include "SecureString.h"

#include <string.h>

namespace vesk {

void WipeString(std::string& Text) {
    // Growing to the capacity reaches every byte the buffer holds without reallocating.
    Text.resize(Text.capacity());
    ::explicit_bzero(Text.data(), Text.size());
    Text.clear();
}

TSecureString::TSecureString(TSecureString&& Other) noexcept {
    try {
        Assign(Other.FText);
    } catch (...) {
        // Out of memory: the secret is lost rather than left behind.
    }
    Other.Clear();
}

TSecureString& TSecureString::operator=(const TSecureString& Other) {
    if (this != &Other) {
        Assign(Other.FText);
    }
    return *this;
}

TSecureString& TSecureString::operator=(TSecureString&& Other) noexcept {
    if (this != &Other) {
        try {
            Assign(Other.FText);
        } catch (...) {
            Clear();
        }
        Other.Clear();
    }
    return *this;
}

void TSecureString::Assign(std::string_view Text) {
    if (Text.data() == FText.data() && Text.size() == FText.size()) {
        return;
    }
    const char* begin = FText.data();
    if (Text.data() >= begin && Text.data() < begin + FText.capacity() + 1) {
        // A part of our own text: it must be taken before the buffer is wiped.
        std::string copy(Text);
        FText.swap(copy);
        WipeString(copy);
        return;
    }
    WipeString(FText);
    // A larger buffer replaces the wiped one; the text then goes straight into it.
    FText.reserve(Text.size());
    FText.assign(Text.data(), Text.size());
}

} // namespace vesk
