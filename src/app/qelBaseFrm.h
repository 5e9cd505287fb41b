// Base of the archive views: a form that is either a free window or embedded in a
// host panel of the main window, where it is a borderless child that fills the panel
// and follows its size.
#pragma once

#include <QPointer>
#include <QWidget>

namespace vesk {

class TfrmBaseForm : public QWidget {
    Q_OBJECT

public:
    // A free window; Owner, when given, is the Qt parent and frees it with itself.
    explicit TfrmBaseForm(QWidget* Owner = nullptr);
    // Embedded in HostPanel, which then holds the form as a Qt child and frees it with
    // itself (delete the form earlier to take it out). Without a host panel this is
    // the free window of the other constructor.
    TfrmBaseForm(QWidget* Owner, QWidget* HostPanel);

    bool Embedded() const { return FEmbedded; }
    QWidget* HostPanel() const { return FHostPanel; }

protected:
    // Runs at the end of construction: an embedded form becomes a child of the host
    // panel without a frame, laid out to fill it.
    virtual void Loaded();

private:
    bool FEmbedded = false;
    QPointer<QWidget> FHostPanel;
};

} // namespace vesk
