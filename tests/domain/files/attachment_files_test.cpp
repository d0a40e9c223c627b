/*
 * Tests attachment file handling. safeAttachmentName makes any mail or file name fit for a file
 * system. AttachmentPicker shows an open dialog, reads the chosen file under a byte limit and
 * builds a MailAttachment. AttachmentExporter shows a save dialog with a cleaned suggested name.
 * ScriptedFileDialogs queues one answer per dialog and records each dialog shown, so tests check
 * both the results and what was shown.
 */
#include "core/errors.h"
#include "domain/files/attachment_exporter.h"
#include "domain/files/attachment_picker.h"
#include "domain/files/safe_attachment_name.h"
#include "support/scripted_file_dialogs.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

TEST(SafeAttachmentName, CleansNamesBetweenMailAndFiles)
{
    const QString emoji = QStringLiteral("\U0001F600");
    // Reserved characters, control characters and bidi marks each become an underscore. Spaces,
    // including U+3000, are trimmed at both ends, and trailing dots are removed. An empty result
    // becomes attachment.bin. CON, NUL, AUX and LPT1 in any case, alone or before a dot, get an
    // "attachment-" prefix; console and com10 pass unchanged.
    struct Case {
        QString name;
        QString safe;
    } const cases[] = {
        {"a/b\\c:d.txt", "a_b_c_d.txt"},
        {"<x>|\"?*.txt", "_x_____.txt"},
        {"  report.pdf \u3000", "report.pdf"},
        {"\treport.pdf", "_report.pdf"}, // a tab is a control character first
        {"notes. . ..", "notes"},
        {"....", "attachment.bin"},
        {"", "attachment.bin"},
        {"CON", "attachment-CON"},
        {"con.txt", "attachment-con.txt"},
        {"Lpt1.log", "attachment-Lpt1.log"},
        {"nul.", "attachment-nul"}, // the trailing dot goes first
        {"console.txt", "console.txt"},
        {"com10.txt", "com10.txt"},
        {"invoice\u202Etxt.exe", "invoice_txt.exe"},
        {"a\u2066b\u2069c", "a_b_c"},
        {"line\nbreak\x7f", "line_break_"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(safeAttachmentName(c.name), c.safe) << c.name.toStdString();

    // The cap is 120 characters counted by code point, so 200 emoji keep 120, which is 240 UTF-16
    // units.
    const QString manyEmoji = emoji.repeated(200);
    EXPECT_EQ(safeAttachmentName(manyEmoji), emoji.repeated(120)) << "120 whole characters";
    // 119 ASCII characters then an emoji: the pair is kept whole, not halved.
    EXPECT_EQ(safeAttachmentName(QString(119, QLatin1Char('a')) + emoji + QStringLiteral("zz")),
              QString(119, QLatin1Char('a')) + emoji);
    // A name cut at 120 that then ends in a dot loses it.
    EXPECT_EQ(safeAttachmentName(QString(119, QLatin1Char('a')) + QStringLiteral(".txt")), QString(119, QLatin1Char('a')));
}

// Each test gets a fresh scripted queue and a picker titled Pick whose limit refusal says Too
// large.
struct Fixture : ::testing::Test {
    ScriptedFileDialogs dialogs;
    AttachmentPicker picker{dialogs, QStringLiteral("Pick"), QStringLiteral("Too large.")};
};

using AttachmentPickerTest = Fixture;

TEST_F(AttachmentPickerTest, AcceptsExactlyTheLimitAndRefusesOneByteMore)
{
    const QByteArray content(200'000, 'x'); // several read chunks
    dialogs.chooseFile(QStringLiteral("data:1.bin"), content);
    // The limit equals the file size, so the bound is inclusive; the colon in the chosen name
    // becomes an underscore.
    const std::optional<MailAttachment> picked = test::runTask(picker.pick(content.size()));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->name(), QStringLiteral("data_1.bin"));
    EXPECT_EQ(picked->size(), content.size());
    EXPECT_EQ(picked->bytes(), content);
    EXPECT_FALSE(picked->isInline());
    EXPECT_FALSE(picked->contentId());

    dialogs.chooseFile(QStringLiteral("a.bin"), content);
    try {
        // One byte below the file size, the refusal is a FormatError carrying the picker's own
        // message.
        test::runTask(picker.pick(content.size() - 1));
        FAIL() << "one byte over the limit was accepted";
    } catch (const FormatError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Too large."));
    }
    // The dialog was still shown for the refused pick, so the size check comes after the choice.
    ASSERT_EQ(dialogs.shown().size(), 2);
    EXPECT_EQ(dialogs.shown()[0].title, QStringLiteral("Pick"));
}

TEST_F(AttachmentPickerTest, ZeroNegativeCancelAndReadFailure)
{
    dialogs.chooseFile(QStringLiteral("empty"), QByteArray());
    // A limit of 0 still admits an empty file.
    const auto empty = test::runTask(picker.pick(0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0);

    dialogs.chooseFile(QStringLiteral("one"), QByteArray("1"));
    EXPECT_THROW(test::runTask(picker.pick(0)), FormatError);

    dialogs.chooseFile(QStringLiteral("empty"), QByteArray());
    EXPECT_THROW(test::runTask(picker.pick(-1)), FormatError) << "a negative limit refuses every file";

    dialogs.cancel();
    EXPECT_FALSE(test::runTask(picker.pick(-1))) << "cancelling is not a failure";

    // A file that cannot be read gives a StateError rather than a FormatError, even under the
    // limit.
    dialogs.chooseUnreadableFile(QStringLiteral("gone"), QByteArray(100, 'x'));
    EXPECT_THROW(test::runTask(picker.pick(1000)), StateError);
}

TEST(AttachmentPickers, InstancesInUse)
{
    ScriptedFileDialogs dialogs;
    // The named factories fix each use's dialog title and too-large message.
    EXPECT_EQ(AttachmentPicker::composer(dialogs).tooLargeMessage(),
              QStringLiteral("Attachments are limited to 10 MB total."));
    EXPECT_EQ(AttachmentPicker::accountBackup(dialogs).dialogTitle(),
              QStringLiteral("Choose Veltrano account backup"));
    EXPECT_EQ(AttachmentPicker::keyBackup(dialogs).tooLargeMessage(),
              QStringLiteral("Key backups must be smaller than 32 KB."));
    EXPECT_EQ(AttachmentExporter::attachment(dialogs).dialogTitle(), QStringLiteral("Save attachment"));
    EXPECT_EQ(AttachmentExporter::keyBackup(dialogs).dialogTitle(), QStringLiteral("Save encrypted key backup"));
}

TEST(AttachmentExporterTest, SavesThroughTheDialogWithASafeName)
{
    ScriptedFileDialogs dialogs;
    const AttachmentExporter exporter = AttachmentExporter::accountBackup(dialogs);
    const QByteArray bytes("backup");

    dialogs.chooseLocation(QStringLiteral("/tmp/x"));
    // " aux.backup" is trimmed, and its stem aux is a device name, so the suggested name gains the
    // prefix.
    EXPECT_TRUE(test::runTask(exporter.save(MailAttachment(QStringLiteral(" aux.backup"), 6, {.bytes = bytes}))));
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_TRUE(dialogs.shown()[0].save);
    EXPECT_EQ(dialogs.shown()[0].title, QStringLiteral("Save Veltrano account backup"));
    EXPECT_EQ(dialogs.shown()[0].suggestedName, QStringLiteral("attachment-aux.backup"));
    EXPECT_EQ(dialogs.shown()[0].bytes, bytes);

    dialogs.cancel();
    // Cancelling the save dialog returns false instead of throwing.
    EXPECT_FALSE(test::runTask(exporter.save(MailAttachment(QStringLiteral("a"), 6, {.bytes = bytes}))));

    // Unavailable content fails before any dialog.
    const MailAttachment refused[] = {
        MailAttachment(QStringLiteral("none"), 10),
        MailAttachment(QStringLiteral("big"), 1, {.bytes = QByteArray(10'485'761, 'x')}),
    };
    for (const MailAttachment &attachment : refused) {
        try {
            test::runTask(exporter.save(attachment));
            FAIL() << "saved " << attachment.name().toStdString();
        } catch (const StateError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Attachment unavailable."));
        }
    }
    // Still two dialogs: the refused saves showed none.
    EXPECT_EQ(dialogs.shown().size(), 2);
    dialogs.chooseLocation(QStringLiteral("/tmp/y"));
    // Exactly 10,485,760 bytes is accepted.
    EXPECT_TRUE(test::runTask(exporter.save(
        MailAttachment(QStringLiteral("max"), 1, {.bytes = QByteArray(10'485'760, 'x')}))));
}

} // namespace
} // namespace veltrano
