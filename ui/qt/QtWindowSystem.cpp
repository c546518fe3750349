#include "QtWindowSystem.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>

#include "Icons.h"
#include "QtWindow.h"
#include "Resource.h"
#include "SaveFileName.h"

// The icons are compiled into this static library; a static library's resources are
// registered only when asked for by name.
static void InitIconResources() {
    Q_INIT_RESOURCE(vexlo_icons);
}

namespace vexlo::wnd {

namespace {

constexpr const char* kDialogFontFamily = "DejaVu Sans";
// Half a point below the templates' 8: DejaVu Sans runs wider than the font the layouts were
// made for, and the widest readings ("00000001 10000000") must still fit their boxes.
constexpr double kDialogFontPoints = 7.5;

}  // namespace

QtWindowSystem::QtWindowSystem() {
    InitIconResources();
    SetWindowSystem(this);
}

QtWindowSystem::~QtWindowSystem() {
    while (m_waitDepth > 0) EndWaitCursor();
    if (FindWindowSystem() == this) SetWindowSystem(nullptr);
}

std::unique_ptr<Window> QtWindowSystem::CreateDialogWindow(const DialogTemplate& tpl,
                                                           WindowEvents* events, Window* parent) {
    return std::make_unique<QtWindow>(tpl, events, dynamic_cast<QtWindow*>(parent));
}

int QtWindowSystem::MessageBox(Window* owner, const std::string& text, const std::string& detail) {
    return MessageBoxWithList(owner, text, detail, "");
}

int QtWindowSystem::MessageBoxWithList(Window* owner, const std::string& text,
                                       const std::string& detail, const std::string& list) {
    // A box over a window that is not on screen yet (start-up) is centred on the screen.
    QWidget* parent = WidgetOf(owner);
    if (parent && !parent->isVisible()) parent = nullptr;
    QMessageBox box(QMessageBox::Warning, ToQString(ApplicationName()), ToQString(text),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setFont(DialogFont());
    if (!detail.empty()) box.setInformativeText(ToQString(detail));
    if (!list.empty()) box.setDetailedText(ToQString(list));
    box.setWindowModality(Qt::ApplicationModal);
    // The pointer over the box is an arrow even while the window works under the wait cursor.
    const bool waiting = m_waitDepth > 0;
    if (waiting) QApplication::setOverrideCursor(Qt::ArrowCursor);
    if (m_boxHook) m_boxHook(box);
    box.exec();
    if (waiting) QApplication::restoreOverrideCursor();
    return IDOK;
}

void QtWindowSystem::BeginWaitCursor() {
    ++m_waitDepth;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtWindowSystem::EndWaitCursor() {
    if (m_waitDepth == 0) return;
    --m_waitDepth;
    QApplication::restoreOverrideCursor();
}

bool QtWindowSystem::GetSaveFileName(Window* owner, const SaveFileRequest& request,
                                     std::string* path) {
    // The dialog is given no default suffix: it would add it to any name without one, an
    // existing FIFO or device included. CompleteSaveFileName adds it to new names only.
    QString suggested = QFile::decodeName(QByteArray::fromStdString(request.fileName));
    for (;;) {
        QFileDialog dialog(WidgetOf(owner), ToQString(request.title));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.extension.empty()) {
            dialog.setNameFilters(
                {QString("%1 (*.%2)")
                     .arg(ToQString(request.filterName), ToQString(request.extension)),
                 QStringLiteral("All files (*)")});
        }
        // The suggested name is the file system's (UTF-8), like the answer.
        dialog.selectFile(suggested);
        dialog.setWindowModality(Qt::ApplicationModal);
        if (m_saveDialogHook) m_saveDialogHook(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return false;
        }
        const std::string typed = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
        const std::string chosen = CompleteSaveFileName(typed, request.extension);
        // The dialog asked about the name as typed; a name the extension made is asked about
        // here, and the dialog comes back on it when the answer is No.
        if (chosen != typed && PathExists(chosen)) {
            QMessageBox question(
                QMessageBox::Warning, ToQString(request.title),
                QFile::decodeName(QByteArray::fromStdString(ReplaceFileQuestion(chosen))),
                QMessageBox::Yes | QMessageBox::No, dialog.parentWidget());
            question.setDefaultButton(QMessageBox::No);
            question.setWindowModality(Qt::ApplicationModal);
            if (m_boxHook) m_boxHook(question);
            if (question.exec() != QMessageBox::Yes) {
                suggested = QFile::decodeName(QByteArray::fromStdString(chosen));
                continue;
            }
        }
        if (path) *path = chosen;
        return true;
    }
}

bool QtWindowSystem::GetOpenFileName(Window* owner, const OpenFileRequest& request,
                                     std::string* path) {
    QFileDialog dialog(WidgetOf(owner), ToQString(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!request.extension.empty()) {
        const QString extension = ToQString(request.extension);
        dialog.setNameFilters({QString("%1 (*.%2)").arg(ToQString(request.filterName), extension),
                               QStringLiteral("All files (*)")});
    }
    if (!request.fileName.empty()) {
        dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(request.fileName)));
    }
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    if (path) *path = QFile::encodeName(dialog.selectedFiles().first()).toStdString();
    return true;
}

Rect QtWindowSystem::WorkArea() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return Rect{0, 0, 1024, 768};
    const QRect area = screen->availableGeometry();
    return Rect{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

QFont QtWindowSystem::DialogFont() {
    QFont font(kDialogFontFamily);
    font.setPointSizeF(kDialogFontPoints);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QIcon QtWindowSystem::LoadIcon(int iconId) {
    QIcon icon;
    const char* name = IconBaseName(iconId);
    if (!name) return icon;
    for (int size : kIconPixelSizes) {
        icon.addFile(QString("%1%2-%3.png").arg(kIconResourcePrefix, name).arg(size),
                     QSize(size, size));
    }
    return icon;
}

QWidget* QtWindowSystem::WidgetOf(Window* window) {
    auto* qtWindow = dynamic_cast<QtWindow*>(window);
    return qtWindow ? qtWindow->Widget() : nullptr;
}

}  // namespace vexlo::wnd
