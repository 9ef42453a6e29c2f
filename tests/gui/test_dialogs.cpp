// The dialogs on their own: device buttons, component groups, the About version
// text, the setup dialog's checks and defaults, and how texts are shown.
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "app/gui/FormAbout.h"
#include "app/gui/FormComSetup.h"
#include "app/gui/FormCompSelect.h"
#include "app/gui/FormMain.h"
#include "app/gui/FormSelectDevice.h"
#include "app/gui/GuiSupport.h"
#include "sequencer/MachineList.h"

namespace zentrel {
namespace {

using test::TMessageRecorder;

// The dialog height grows by 60 per button from 90, so 3 buttons give 270. Button i sits at y = 50
// + 60·i, 20 px from the left, 326×50.
TEST(SelectDevice, ButtonsFollowTheMachineList) {
    struct Case {
        int count;
        int height;
    };
    for (const Case c : {Case{0, 90}, Case{3, 270}}) {
        SCOPED_TRACE(c.count);
        TMachineList list;
        for (int i = 0; i < c.count; ++i)
            list.Add({static_cast<std::uint16_t>(10 + i), "Type " + std::to_string(i), ""});
        TSelectDevice dialog;
        EXPECT_EQ(dialog.windowTitle(), "Select device type");
        EXPECT_EQ(dialog.LblChooseDev->text(), "Please choose device type");
        EXPECT_TRUE(dialog.LblChooseDev->font().bold());
        EXPECT_EQ(dialog.LblChooseDev->pos(), QPoint(64, 8));
        dialog.SetMachineList(&list);
        EXPECT_EQ(dialog.height(), c.height);
        ASSERT_EQ(static_cast<int>(dialog.Buttons().size()), c.count);
        for (int i = 0; i < c.count; ++i) {
            const QRect r = dialog.Buttons()[static_cast<std::size_t>(i)]->geometry();
            EXPECT_EQ(r, QRect(20, 50 + i * 60, 326, 50)) << i;
        }
    }
}

// singleShot(0) fires after exec has entered its modal loop, so the click happens while the dialog
// is open.
TEST(SelectDevice, ButtonChoosesAndClosingChoosesNothing) {
    TMachineList list;
    list.Add({5, "Demo controller", ""});
    list.Add({12, "Demo I/O board", ""});
    TSelectDevice dialog;
    dialog.SetMachineList(&list);
    QTimer::singleShot(0, [&] { dialog.Buttons()[1]->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // Selection is the id of the clicked entry (12 for the second button). Closing without a click
    // sets it back to 0.
    EXPECT_EQ(dialog.Selection(), 12);
    QTimer::singleShot(0, [&] { dialog.close(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(dialog.Selection(), 0);
    // A second list replaces the buttons of the first.
    list.Add({13, "Third", ""});
    dialog.SetMachineList(&list);
    EXPECT_EQ(dialog.Buttons().size(), 3u);
    EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 3);
}

// The rows are, by index: 0 A, 1–3 a1..a3, 4 B, 5 C, 6 c1. A header opens a group that runs until
// the next header.
class CompSelectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Group A with three items, an empty group B, group C with one item.
        for (auto [name, header] : std::vector<std::pair<std::string, bool>>{{"A", true},
                                                                             {"a1", false},
                                                                             {"a2", false},
                                                                             {"a3", false},
                                                                             {"B", true},
                                                                             {"C", true},
                                                                             {"c1", false}})
            List().Add(name, header);
    }
    TComponentCheckList& List() { return *dialog.LstComponents; }
    // One mark per row: '|' or '!' for an unchecked or checked header, '.' or 'x' for an unchecked
    // or checked item.
    std::string Marks() {
        std::string marks;
        for (const TComponentItem& item : List().Items())
            marks += item.Header ? (item.Checked ? '!' : '|') : (item.Checked ? 'x' : '.');
        return marks;
    }
    TCompSelect dialog;
};

TEST_F(CompSelectTest, HeaderDoubleClickTogglesItsGroup) {
    List().SetChecked(2, true);
    ASSERT_EQ(Marks(), "|.x.||.");
    // A header double-click checks the whole group if any item in it is unchecked, and otherwise
    // unchecks it. Here a2 alone was checked, so all three become checked.
    dialog.LstComponentsDblClick(0); // partly checked: all checked
    EXPECT_EQ(Marks(), "|xxx||.");
    dialog.LstComponentsDblClick(0); // all checked: all unchecked
    EXPECT_EQ(Marks(), "|...||.");
    dialog.LstComponentsDblClick(1); // not a header
    dialog.LstComponentsDblClick(4); // empty group
    EXPECT_EQ(Marks(), "|...||.");
    // C is the last header: its group runs to the end of the list, here just c1.
    dialog.LstComponentsDblClick(5); // group standing last
    EXPECT_EQ(Marks(), "|...||x");
    // A real double-click reaches the same handler.
    dialog.show();
    // Emitting the list's own signal reaches the same handler and toggles c1 back off.
    emit List().itemDoubleClicked(List().item(5));
    EXPECT_EQ(Marks(), "|...||.");
}

// Select all and Deselect all change only items. Headers are not checkable, carry no check state
// and are drawn white on black.
TEST_F(CompSelectTest, SelectAllLeavesHeadersAlone) {
    dialog.BtnSelectAll->click();
    EXPECT_EQ(Marks(), "|xxx||x");
    dialog.BtnDeselectAll->click();
    EXPECT_EQ(Marks(), "|...||.");
    const QListWidgetItem* header = List().item(0);
    EXPECT_FALSE(header->flags() & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(header->data(Qt::CheckStateRole).isValid());
    EXPECT_EQ(header->foreground().color(), QColor(Qt::white));
    EXPECT_EQ(header->background().color(), QColor(Qt::black));
}

// The Close button stays centred: left = width/2 − buttonWidth/2. The group keeps 8 px on each
// side, so it is 384 wide at a width of 400.
TEST_F(CompSelectTest, LayoutFollowsTheSize) {
    EXPECT_EQ(dialog.windowTitle(), "Component selection");
    EXPECT_EQ(dialog.Grp->title(), "Select components to program");
    EXPECT_EQ(dialog.BtnClose->text(), "&Close");
    EXPECT_EQ(dialog.minimumSize(), QSize(257, 254));
    dialog.show();
    for (const QSize size : {QSize(257, 254), QSize(400, 300)}) {
        dialog.resize(size);
        QCoreApplication::processEvents();
        const QRect close = dialog.BtnClose->geometry();
        EXPECT_EQ(close.left(), size.width() / 2 - close.width() / 2);
        EXPECT_GT(close.top(), dialog.Grp->geometry().bottom());
        EXPECT_EQ(dialog.Grp->width(), size.width() - 16);
    }
}

TEST(AboutBox, VersionText) {
    struct Case {
        std::uint16_t version;
        int build;
        std::uint16_t id;
        const char* text;
    };
    const Case cases[] = {
        {0x0205, 25, 7, "2.05.25.07 "},
        {0x8205, 25, 7, "2.05.25.07 Beta"},
        {0x0205, 25, 123, "2.05.25.123 "},
        {0x7FFF, 0, 0, "127.255.00.00 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AboutVersionText(c.version, c.build, c.id), c.text);
    EXPECT_EQ(ToolBuildNumber(), 25);

    TAboutBox box;
    box.SetCompanyName("Zentrel Demo Works");
    box.SetProductName("Zentrel Demo Controller");
    box.SetVersion(0x0102);
    box.SetIDVersion(3);
    EXPECT_EQ(box.windowTitle(), "About Zentrel Demo Controller");
    EXPECT_EQ(box.LblTitle->text(), "Zentrel Demo Controller");
    EXPECT_EQ(box.LblVersionValue->text(), "1.02.25.03 ");
    EXPECT_FALSE(box.LblCopyrightValue->isHidden());
    box.SetCompanyName("");
    EXPECT_TRUE(box.LblCopyright->isHidden());
    EXPECT_TRUE(box.Lbl2PointsCopyright->isHidden());
    EXPECT_TRUE(box.LblCopyrightValue->isHidden());
}

TEST(AboutBox, LongNamesAreShownWhole) {
    TAboutBox box;
    box.SetCompanyName("Zentrel Demo Works");
    box.SetProductName("Zentrel Demo Controller");
    // The box keeps its designed size of 280×147 while the texts fit. Longer texts make it taller,
    // with no label shorter than heightForWidth needs.
    EXPECT_EQ(box.size(), QSize(280, 147)); // the designed box while the texts fit
    const std::string company = "Precision Programming Equipment and Production Line Services "
                                "of the Northern Industrial Estate Limited";
    const std::string product = "Zentrel Demo Controller for the Second Generation of Boards";
    box.SetCompanyName(company);
    box.SetProductName(product);
    // Every line of both texts fits its label: the box has grown instead of cutting.
    EXPECT_GT(box.height(), 147);
    EXPECT_GE(box.LblTitle->height(), box.LblTitle->heightForWidth(box.LblTitle->width()));
    EXPECT_GE(box.LblCopyrightValue->height(),
              box.LblCopyrightValue->heightForWidth(box.LblCopyrightValue->width()));
    EXPECT_EQ(box.LblTitle->text().toStdString(), product);
    EXPECT_EQ(box.LblCopyrightValue->text().toStdString(), company);
    EXPECT_LE(box.LblCopyrightValue->geometry().bottom(), box.Pnl->height());
    EXPECT_GT(box.BtnOk->geometry().top(), box.Pnl->geometry().bottom());
    EXPECT_LE(box.BtnOk->geometry().bottom(), box.height());
}

class ComSetupTest : public ::testing::Test {
protected:
    // Accepts the dialog and returns what it said, if anything.
    std::vector<QString> PressOK() {
        // The recorder answers any refusal box during exec, so no box is ever shown.
        TMessageRecorder boxes;
        // Timers owned by this call, so a late one never reaches the next dialog.
        QTimer click, leave;
        click.setSingleShot(true);
        leave.setSingleShot(true);
        QObject::connect(&click, &QTimer::timeout, [this] { setup.BtnOK->click(); });
        QObject::connect(&leave, &QTimer::timeout,
                         [this] { setup.reject(); }); // refused: leave anyway
        // The click fires once exec runs. If OK refuses and the dialog stays open, the 50 ms timer
        // rejects it. Both timers die when this call returns.
        click.start(0);
        leave.start(50);
        accepted = setup.exec() == QDialog::Accepted;
        std::vector<QString> texts;
        for (const auto& m : boxes.Messages)
            texts.push_back(m.Text);
        return texts;
    }
    // Declared before setup, so it exists when setup is built. The lambda reads it at every
    // refresh, so a test changes ports and then refreshes.
    std::vector<std::string> ports{"COM3", "com10", "COM1"};
    TComSetup setup{nullptr, [this] { return ports; }};
    bool accepted = false;
};

TEST_F(ComSetupTest, DesignValuesAndSortedPorts) {
    EXPECT_EQ(setup.windowTitle(), "Communication setup");
    EXPECT_EQ(setup.size(), QSize(263, 257));
    EXPECT_EQ(setup.ConType(), TConnectionType::ctNONE);
    EXPECT_EQ(setup.EdtRemoteAddr->text(), "192.168.0.10");
    EXPECT_EQ(setup.EdtRemotePort->value(), 10500);
    EXPECT_EQ(setup.EdtLocalPort->value(), 10100);
    ASSERT_EQ(setup.CboCOMPort->count(), 3);
    EXPECT_EQ(setup.CboCOMPort->itemText(0), "COM1");
    EXPECT_EQ(setup.CboCOMPort->itemText(1), "com10");
    EXPECT_EQ(setup.CboCOMPort->itemText(2), "COM3");
    setup.SetComPort("COM10"); // letter case ignored; the list's spelling is kept
    EXPECT_EQ(setup.ComPort(), "com10");
    // A saved port the system does not list is shown and kept, in its sorted place.
    setup.SetComPort("COM9");
    EXPECT_EQ(setup.ComPort(), "COM9");
    ASSERT_EQ(setup.CboCOMPort->count(), 4);
    EXPECT_EQ(setup.CboCOMPort->itemText(3), "COM9");
    EXPECT_EQ(setup.CboCOMPort->currentText(), "COM9");
    // A refresh keeps the position, not the name.
    setup.CboCOMPort->setCurrentIndex(2);
    ports = {"COM1", "COM2", "COM4"};
    setup.BtnUpdateCOMList->click();
    EXPECT_EQ(setup.CboCOMPort->currentText(), "COM4");
    ports = {"COM1"};
    setup.RefreshPortList();
    EXPECT_EQ(setup.CboCOMPort->currentIndex(), -1);
}

TEST_F(ComSetupTest, LinkKindChoosesTheGroup) {
    struct Case {
        int id;
        bool com, lan, localPort;
    };
    setup.show();
    // Buttons 0..3 give link kinds 0..3. 1 shows the COM group, 2 and 3 the LAN group, and only 2
    // enables the local port. Both groups share one geometry.
    for (const Case c : {Case{0, false, false, false}, Case{1, true, false, false},
                         Case{2, false, true, true}, Case{3, false, true, false}}) {
        SCOPED_TRACE(c.id);
        setup.RdoConnectionTypeItems->button(c.id)->click();
        EXPECT_EQ(static_cast<int>(setup.ConType()), c.id);
        EXPECT_EQ(setup.GrpCOM->isVisible(), c.com);
        EXPECT_EQ(setup.GrpLAN->isVisible(), c.lan);
        EXPECT_EQ(setup.EdtLocalPort->isEnabled(), c.localPort);
    }
    EXPECT_EQ(setup.GrpCOM->geometry(), setup.GrpLAN->geometry());
}

TEST_F(ComSetupTest, OKChecksTheChosenLink) {
    struct Case {
        TConnectionType type;
        const char* port;
        const char* address;
        const char* refusal; // nullptr: accepted
    };
    // OK checks only what the chosen link needs. RS232 ignores a bad address but refuses an empty
    // port, and accepts an unlisted saved one. UDP and TCP need a valid address, where leading
    // zeros pass. No link accepts anything.
    const Case cases[] = {
        {TConnectionType::ctRS232, "COM3", "1.2.3", nullptr},
        {TConnectionType::ctRS232, "COM7", "127.0.0.1", nullptr}, // saved, not listed
        {TConnectionType::ctRS232, "", "127.0.0.1", "COM Port is invalid"},
        {TConnectionType::ctUDP, "", "127.0.0.1", nullptr},
        {TConnectionType::ctUDP, "", "192.168.0", "Remote IP address is not valid"},
        {TConnectionType::ctTCP, "", "192.168.0.256", "Remote IP address is not valid"},
        {TConnectionType::ctTCP, "", "127.0.0.010", nullptr},
        {TConnectionType::ctNONE, "", "nonsense", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        setup.SetConType(c.type);
        setup.SetComPort(c.port);
        // The property is set before the field is edited, so after a refusal the property still
        // reads 127.0.0.1.
        setup.SetRemoteIPAddress("127.0.0.1");
        setup.EdtRemoteAddr->setText(c.address);
        setup.EdtRemotePort->setValue(2001);
        const auto texts = PressOK();
        if (c.refusal) {
            EXPECT_FALSE(accepted);
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_EQ(texts[0], c.refusal);
            // Refused or cancelled: the edits never reach the properties.
            EXPECT_EQ(setup.RemoteIPAddress(), "127.0.0.1");
        } else {
            EXPECT_TRUE(accepted);
            EXPECT_TRUE(texts.empty());
            // Only an accepted dialog copies the edited address and port into the properties.
            EXPECT_EQ(setup.RemoteIPAddress(), c.address);
            EXPECT_EQ(setup.RemoteIPPort(), 2001u);
        }
    }
}

TEST_F(ComSetupTest, LoadDefaults) {
    setup.show();
    setup.SetConType(TConnectionType::ctTCP);
    setup.BtnDefaults->click();
    EXPECT_EQ(setup.ConType(), TConnectionType::ctRS232);
    EXPECT_TRUE(setup.RdoConnectionTypeItems->button(1)->isChecked());
    EXPECT_TRUE(setup.GrpCOM->isVisible());
    EXPECT_EQ(setup.ComPort(), "COM1");
    EXPECT_EQ(setup.RemoteIPAddress(), "192.168.0.10");
    EXPECT_EQ(setup.EdtLocalPort->value(), 10500);
    EXPECT_EQ(setup.LocalIPPort(), 10500u);
    EXPECT_EQ(setup.RemoteIPPort(), 10500u);
    // Without a COM1 on the computer the defaults name no port, and OK says so.
    ports = {"COM2"};
    setup.RefreshPortList();
    setup.BtnDefaults->click();
    EXPECT_EQ(setup.ComPort(), "");
    EXPECT_EQ(PressOK(), std::vector<QString>{"COM Port is invalid"});
}

TEST(GuiText, BytesAreShownAsUtf8OrLatin1) {
    struct Case {
        std::string bytes;
        QString shown;
    };
    // Bytes that form valid UTF-8 are decoded as UTF-8, others as Latin-1. Both \r\n and a lone \r
    // become \n.
    const Case cases[] = {
        {"plain", "plain"},
        {"Stra\xC3\x9F"
         "e",
         QString::fromUtf8("Stra\xC3\x9F"
                           "e")},
        {"Q=\xA3", QString::fromLatin1("Q=\xA3")},
        {"two\r\nlines\rend", "two\nlines\nend"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayText(c.bytes), c.shown);
    // A doubled & keeps Qt from taking it as a shortcut marker.
    EXPECT_EQ(EscapeAccelerators("R&D"), "R&&D");
}

TEST(GuiText, ConnectionTexts) {
    // No link ignores every value. RS232 shows just the port. UDP shows the remote address and
    // port plus the local port, and TCP leaves the local port out.
    EXPECT_EQ(ConnectionText(TConnectionType::ctNONE, "COM1", "1.2.3.4", 1, 2), "Not connected.");
    EXPECT_EQ(ConnectionText(TConnectionType::ctRS232, "COM4", "", 0, 0), "COM4");
    EXPECT_EQ(ConnectionText(TConnectionType::ctUDP, "", "192.168.0.10", 10500, 10500),
              "UDP (192.168.0.10:10500 / Local port : 10500)");
    EXPECT_EQ(ConnectionText(TConnectionType::ctTCP, "", "127.0.0.1", 2000, 10500),
              "TCP (127.0.0.1:2000)");
}

} // namespace
} // namespace zentrel
