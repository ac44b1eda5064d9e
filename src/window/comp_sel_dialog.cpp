/*
 * Shows three check boxes bound to the caller's model. A click on a box writes the model at once,
 * so OK merely closes the dialog, and closing it from the title bar undoes nothing. Positions are
 * scaled by a factor taken from the dialog's font, which is therefore set before anything is
 * placed.
 */
#include "window/comp_sel_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

#include "window/control_mirror.h"
#include "window/dialog_geometry.h"
#include "window/fonts.h"

namespace vardex {

namespace {

constexpr int DesignFontHeight = 11;
constexpr QSize ClientSize(313, 171);
constexpr QRect GroupBox1Rect(8, 4, 297, 161);
constexpr QRect CBKeybRect(112, 24, 97, 17);
constexpr QRect CBProm1Rect(112, 52, 73, 17);
constexpr QRect CBCpldRect(112, 80, 73, 17);
constexpr QRect OKBtnRect(75, 112, 154, 33);

QCheckBox* PlaceCheckBox(QWidget& Parent, TCheckBox& Model, const char* Name, const QRect& Design, double Scale)
{
    auto* Box = new QCheckBox(&Parent);
    Box->setObjectName(QString::fromLatin1(Name));
    // Binding copies the model's caption into the box, so it must come before sizeHint measures
    // that caption below.
    BindCheckBox(Model, *Box);
    // Wide enough for its caption in the font actually used.
    QRect Geometry = ScaledRect(Design, Scale);
    // The scaled design width is a minimum: a longer caption widens the box to the right, while
    // its position and height stay as designed.
    Geometry.setWidth(std::max(Geometry.width(), Box->sizeHint().width()));
    Box->setGeometry(Geometry);
    return Box;
}

} // namespace

CompSelDialog::CompSelDialog(TCompSelDlg& Model, QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("CompSelDlg"));
    setWindowTitle(QStringLiteral("Component Selection"));
    setFont(ScaledSansFont(*this, DesignFontHeight));
    const double Scale = DialogScale(font(), DesignFontHeight);
    setFixedSize(ScaledSize(ClientSize, Scale));

    GroupBox1 = new QGroupBox(QStringLiteral("Select Component to Program"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(ScaledRect(GroupBox1Rect, Scale));

    // The boxes' handlers keep references into Model, so it must outlive their clicks.
    CBKeyb = PlaceCheckBox(*GroupBox1, Model.CBKeyb, "CBKeyb", CBKeybRect, Scale);
    CBProm1 = PlaceCheckBox(*GroupBox1, Model.CBProm1, "CBProm1", CBProm1Rect, Scale);
    CBCpld = PlaceCheckBox(*GroupBox1, Model.CBCpld, "CBCpld", CBCpldRect, Scale);

    // A child of the group box, so its rectangle counts from the group's corner: at scale 1, x 75
    // is 83 in the dialog.
    OKBtn = new QPushButton(QStringLiteral("OK"), GroupBox1);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setGeometry(ScaledRect(OKBtnRect, Scale));
    OKBtn->setDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
}

// Runs at each show, so a dialog the user has dragged away opens in the centre again.
void CompSelDialog::showEvent(QShowEvent* Event)
{
    // Centred on the screen, not on the window that opens it.
    if (const QScreen* Screen = QGuiApplication::primaryScreen())
        move(Screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    QDialog::showEvent(Event);
}

} // namespace vardex
