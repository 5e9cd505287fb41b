# Precompiled headers. The standard library, GoogleTest and Qt Widgets make up most of
# what each of our source files hands the compiler; parsed once per target instead of
# once per file, they take a large part off every build (a two-core CI run most of all).
# The libraries below the GUI gain nothing from them: their time goes to optimising.

set(VESK_PCH_STD <algorithm> <cstdint> <cstring> <filesystem> <functional> <map> <memory> <set>
    <sstream> <string> <vector>)
set(VESK_PCH_QT <QApplication> <QCheckBox> <QComboBox> <QHBoxLayout> <QLabel> <QLineEdit>
    <QPushButton> <QTimer> <QVBoxLayout> <QWidget>)

# vesk_precompile(target [QT] [GTEST] [QTEST]), for targets of C++ sources alone.
function(vesk_precompile target)
    cmake_parse_arguments(ARG "QT;GTEST;QTEST" "" "" ${ARGN})
    set(headers ${VESK_PCH_STD})
    if(ARG_GTEST)
        list(APPEND headers <gtest/gtest.h>)
    endif()
    if(ARG_QT)
        list(APPEND headers ${VESK_PCH_QT})
    endif()
    if(ARG_QTEST)
        list(APPEND headers <QTest>)
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
