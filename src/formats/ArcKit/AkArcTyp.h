// The types the archive base and the CAB maker share: store options, what an item is
// being processed for, the kinds of failure, and the event shapes through which an
// archive reports to its owner.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace vesk {

// The common base of the archive objects, so that events can name any of them as Sender.
class TAkObject {
public:
    TAkObject() = default;
    TAkObject(const TAkObject&) = delete;
    TAkObject& operator=(const TAkObject&) = delete;
    virtual ~TAkObject() = default;
};

class TAkArchiveItem;

enum TAkStoreOption : std::uint8_t {
    soStripDrive,
    soStripPath,
    soRemoveDots,
    soRecurse,
    soFreshen,
    soReplace,
    soResetAttr
};

// A set of store options.
class TAkStoreOptions {
public:
    constexpr TAkStoreOptions() = default;
    constexpr TAkStoreOptions(std::initializer_list<TAkStoreOption> Options) {
        for (const TAkStoreOption o : Options) {
            FBits = static_cast<std::uint8_t>(FBits | Bit(o));
        }
    }
    constexpr bool Contains(TAkStoreOption Option) const { return (FBits & Bit(Option)) != 0; }
    constexpr void Include(TAkStoreOption Option) { FBits = static_cast<std::uint8_t>(FBits | Bit(Option)); }
    constexpr void Exclude(TAkStoreOption Option) { FBits = static_cast<std::uint8_t>(FBits & ~Bit(Option)); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr bool operator==(const TAkStoreOptions&) const = default;

private:
    static constexpr std::uint8_t Bit(TAkStoreOption Option) {
        return static_cast<std::uint8_t>(1u << Option);
    }
    std::uint8_t FBits = 0;
};

enum TAkProcessType : std::uint8_t {
    ptAdd,
    ptDelete,
    ptExtract,
    ptFreshen,
    ptMove,
    ptReplace,
    ptFoundUnhandled
};

enum TAkErrorClass : std::uint8_t {
    ecArcKit,
    ecInOutError,
    ecFilerError,
    ecFileCreateError,
    ecFileOpenError,
    ecCabError,
    ecOther
};

// The events; var parameters are references.
using TAkArchiveEvent = std::function<void(TAkObject& Sender)>;
using TAkArchiveProgressEvent = std::function<void(TAkObject& Sender, std::uint8_t Progress, bool& Abort)>;
using TAkArchiveItemProgressEvent =
    std::function<void(TAkObject& Sender, TAkArchiveItem* Item, std::uint8_t Progress, bool& Abort)>;
using TAkArchiveItemConfirmEvent =
    std::function<void(TAkObject& Sender, TAkArchiveItem* Item, TAkProcessType ProcessType, bool& Confirm)>;
using TAkArchiveItemFailureEvent =
    std::function<void(TAkObject& Sender, TAkArchiveItem* Item, TAkProcessType ProcessType,
                       TAkErrorClass ErrorClass, std::int32_t ErrorCode)>;
using TAkRequestImageEvent =
    std::function<void(TAkObject& Sender, std::int32_t ImageNumber, std::string& ImageName, bool& Abort)>;

} // namespace vesk
