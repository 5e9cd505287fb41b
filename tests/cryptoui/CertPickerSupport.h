// The certificate picker's fixture, shared with the views suite's add dialogs: the
// dialog fixture over certificate stores of a private home, alice and bob in "MY"
// (alice with her key), carol in "AddressBook", dave in "CA".
#pragma once

#include "CertTestSupport.h"
#include "DialogTestSupport.h"
#include "qelCertificates.h"
#include "qelCryptoAPI.h"

#include <QTreeWidget>
#include <cctype>
#include <string>
#include <vector>

namespace vesk::test {

class CertificatePicker : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        InitializeCryptoAPIUnit();
        for (const char* n : {"alice", "bob", "carol", "dave"}) {
            std::string subject = std::string("/CN=") + n;
            subject[4] = static_cast<char>(std::toupper(subject[4]));
            Kit.SelfSigned(n, subject);
            Kit.Pfx(n, "pw");
        }
        Install("alice", "MY", true);
        Install("bob", "MY", false);
        Install("carol", "AddressBook", false);
        Install("dave", "CA", false);
    }
    void TearDown() override {
        FinalizeCryptoAPIUnit();
        DialogTest::TearDown();
    }
    void Install(const std::string& Name, const std::string& Store, bool WithKey) {
        Kit.Install(Name, "pw", Store, WithKey);
    }
    // "root: child, child" per root node of the tree.
    static std::vector<std::string> Tree(TfrmCertificates& D) {
        std::vector<std::string> lines;
        for (int i = 0; i < D.CertListTree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* root = D.CertListTree->topLevelItem(i);
            std::string line = root->text(0).toStdString() + ":";
            for (int j = 0; j < root->childCount(); ++j) {
                line += (j == 0 ? " " : ", ") + root->child(j)->text(0).toStdString();
            }
            lines.push_back(line);
        }
        return lines;
    }
    static QTreeWidgetItem* Row(TfrmCertificates& D, const char* Subject) {
        const auto found =
            D.CertListTree->findItems(QString::fromLatin1(Subject), Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }

    TCryptoHome Home;
    TCertKit Kit;
};

} // namespace vesk::test
