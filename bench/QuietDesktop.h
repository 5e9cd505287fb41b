// The desktop of the offscreen benchmarks: every message goes to stderr and takes its
// default answer, no program is started, and a save dialog answers the name it was
// given (none: it is cancelled).
#pragma once

#include "qelDesktop.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vesk::bench {

class TQuietDesktop : public TDesktopServices {
public:
    explicit TQuietDesktop(std::string SaveAnswer = {}) : FSaveAnswer(std::move(SaveAnswer)) {}
    void ErrorBeep() override {}
    TModalResult MessageBox(const TMessageRequest& Request) override {
        std::fprintf(stderr, "message: %s\n", Request.Text.c_str());
        return Request.Buttons == TMsgButtons::YesNo ? mrNo : mrOk;
    }
    TProcessHandle StartProgram(const std::string&, const std::vector<std::string>&) override { return 0; }
    bool ShowOpenWith(const std::string&) override { return false; }
    bool OpenFileDialog(const TFileDialogRequest&, std::string&) override { return false; }
    bool SaveFileDialog(const TFileDialogRequest&, std::string& FileName) override {
        if (FSaveAnswer.empty()) {
            return false;
        }
        FileName = FSaveAnswer;
        return true;
    }

private:
    std::string FSaveAnswer;
};

} // namespace vesk::bench
