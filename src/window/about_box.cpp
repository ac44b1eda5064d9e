/*
 * Builds a fixed-size dialog from pixel rectangles laid out for an 11-pixel font, all stretched by
 * one factor. The constructor sets the font first because the factor is taken from it, then places
 * the controls and has FormCreate supply the title and version. Each show moves the dialog over
 * its parent's window again, so a reused instance follows a window that has moved.
 */
#include "window/about_box.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "version.h"
#include "window/control_mirror.h"
#include "window/dialog_geometry.h"
#include "window/fonts.h"
#include "window/program_icon.h"

namespace vardex {

namespace {

constexpr int DesignFontHeight = 11;
constexpr QSize ClientSize(280, 147);
constexpr QRect Panel1Rect(8, 8, 265, 129);
// The icon and label positions count from Panel1's corner, not the dialog's: at scale 1 the icon's
// x of 16 lies 24 pixels from the dialog's edge.
constexpr QRect ProgramIconRect(16, 24, 41, 41);
constexpr QPoint LTitlePos(74, 24);
constexpr QPoint LVersionPos(96, 42);
constexpr QPoint CopyrightPos(80, 60);
constexpr QRect OKButtonRect(103, 100, 75, 25);

QLabel* AutoSizedLabel(QWidget& Parent, const char* Name, QPoint Position, double Scale)
{
    auto* Label = new QLabel(&Parent);
    Label->setObjectName(QString::fromLatin1(Name));
    Label->move(ScaledLength(Position.x(), Scale), ScaledLength(Position.y(), Scale));
    return Label;
}

} // namespace

AboutBox::AboutBox(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("AboutBox"));
    setFont(ScaledSansFont(*this, DesignFontHeight));
    // At 144 dpi the font is 17 pixels high, so the factor is 17/11 and the client area of 280 by
    // 147 becomes 433 by 227.
    const double Scale = DialogScale(font(), DesignFontHeight);
    setFixedSize(ScaledSize(ClientSize, Scale));

    auto* Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken); // lowered outside, raised inside
    Panel1->setGeometry(ScaledRect(Panel1Rect, Scale));

    auto* Icon = new QLabel(Panel1);
    Icon->setObjectName(QStringLiteral("ProgramIcon"));
    Icon->setGeometry(ScaledRect(ProgramIconRect, Scale));
    Icon->setScaledContents(true);
    Icon->setPixmap(ProgramIcon());

    LTitle = AutoSizedLabel(*Panel1, "LTitle", LTitlePos, Scale);
    LVersion = AutoSizedLabel(*Panel1, "LVersion", LVersionPos, Scale);
    Copyright = AutoSizedLabel(*Panel1, "Copyright", CopyrightPos, Scale);
    Copyright->setText(QStringLiteral("Copyright (C) Stellmark"));

    // A sibling of Panel1 created after it, so it stacks above the panel, whose area it overlaps.
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(ScaledRect(OKButtonRect, Scale));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    FormCreate();
    // Sizes come from the texts, so this has to follow FormCreate.
    for (QLabel* Label : {LTitle, LVersion, Copyright}) Label->adjustSize();
}

void AboutBox::showEvent(QShowEvent* Event)
{
    // Centred on the main window's client area, whatever frame the desktop adds.
    if (const QWidget* Owner = parentWidget())
        move(Owner->window()->geometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(Event);
}

// Writes to LTitle and LVersion unchecked, so both must exist before the call.
void AboutBox::FormCreate()
{
    setWindowTitle(QStringLiteral("About \"%1\"").arg(ToQString(AppTitle)));
    LTitle->setText(ToQString(AppTitle));
    // The version is read once, from the build's own version.
    LVersion->setText(QStringLiteral("Version : ") + QStringLiteral(VARDEX_VERSION));
}

} // namespace vardex
