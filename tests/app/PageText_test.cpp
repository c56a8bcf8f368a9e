// The page's texts in the user's culture: the time separator that the culture
// writes between hours, minutes and seconds, and numbers in ASCII digits with the
// culture's own group and decimal separators.
#include <QDateTime>

#include "AppTestSupport.h"
#include "app/PageText.h"

namespace orvane::app::testing {
namespace {

struct CultureCase {
  const char* label;
  QLocale locale;
  const char* timeSeparator;
  const char* size;     // 1,572,864 bytes in MB
  const char* grouped;  // 1234567
  friend void PrintTo(const CultureCase& c, std::ostream* os) { *os << c.label; }
};

// The date text that a culture with this time separator shows, from the local
// time's own fields.
std::string ExpectedDateText(const QDateTime& local, const std::string& separator) {
  auto field = [](int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); };
  const QDate d = local.date();
  const QTime t = local.time();
  return (field(d.year(), 4) + '-' + field(d.month(), 2) + '-' + field(d.day(), 2) + ' ' + field(t.hour(), 2))
             .toStdString() +
         separator + field(t.minute(), 2).toStdString() + separator + field(t.second(), 2).toStdString();
}

class CultureTest : public ::testing::TestWithParam<CultureCase> {
 protected:
  void SetUp() override { QLocale::setDefault(GetParam().locale); }
  void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_P(CultureTest, DatesUseTheCulturesTimeSeparator) {
  // 19:58:39 UTC; the local fields decide the expected text, the culture the separator.
  const platform::DateTime when = std::chrono::system_clock::from_time_t(1700078319);
  const QDateTime local = QDateTime::fromSecsSinceEpoch(1700078319).toLocalTime();
  const std::string expected = ExpectedDateText(local, GetParam().timeSeparator);
  EXPECT_EQ(LocalDateTimeText(when), expected);
  const auto lines = Lines(FileDetailsText("p.jpg", "/p.jpg", {1, 1}, 1, when, when));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "Created: " + expected);
  EXPECT_EQ(lines[5], "Modified: " + expected);
}

TEST_P(CultureTest, NumbersKeepAsciiDigitsWithTheCulturesSeparators) {
  const platform::DateTime when = std::chrono::system_clock::from_time_t(0);
  EXPECT_EQ(Lines(FileDetailsText("p.jpg", "/p.jpg", {16384, 8192}, 1572864, when, when))[3],
            std::string("Size: ") + GetParam().size + " MB");
  EXPECT_EQ(Lines(FileDetailsText("p.jpg", "/p.jpg", {16384, 8192}, 1572864, when, when))[2],
            "Dimensions: 16384 \u00D7 8192");
  EXPECT_EQ(GroupedNumberText(1234567), GetParam().grouped);
  EXPECT_EQ(GroupedNumberText(0), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Cultures, CultureTest,
    ::testing::Values(
        CultureCase{"en_US", QLocale(QLocale::English, QLocale::UnitedStates), ":", "1.50", "1,234,567"},
        CultureCase{"fi_FI", QLocale(QLocale::Finnish, QLocale::Finland), ".", "1,50", "1\u00A0234\u00A0567"},
        CultureCase{"da_DK", QLocale(QLocale::Danish, QLocale::Denmark), ".", "1,50", "1.234.567"},
        CultureCase{"de_DE", QLocale(QLocale::German, QLocale::Germany), ":", "1,50", "1.234.567"},
        CultureCase{"ar_EG", QLocale(QLocale::Arabic, QLocale::Egypt), ":", "1\u066B50", "1\u066C234\u066C567"},
        CultureCase{"fa_IR", QLocale(QLocale::Persian, QLocale::Iran), ":", "1\u066B50", "1\u066C234\u066C567"},
        CultureCase{"bn_BD", QLocale(QLocale::Bengali, QLocale::Bangladesh), ":", "1.50", "12,34,567"},
        CultureCase{"hi_IN", QLocale(QLocale::Hindi, QLocale::India), ":", "1.50", "12,34,567"},
        CultureCase{"ja_JP", QLocale(QLocale::Japanese, QLocale::Japan), ":", "1.50", "1,234,567"},
        CultureCase{"ko_KR", QLocale(QLocale::Korean, QLocale::SouthKorea), ":", "1.50", "1,234,567"},
        // Its pattern names the hour in words ("HH 'h' mm"): a unit, no separator.
        CultureCase{"fr_CA", QLocale(QLocale::French, QLocale::Canada), ":", "1,50", "1\u00A0234\u00A0567"},
        CultureCase{"C", QLocale::c(), ":", "1.50", "1234567"}),
    [](const ::testing::TestParamInfo<CultureCase>& info) { return info.param.label; });

// The hint under the empty source preview names its width in the same digits.
class CultureHintTest : public AppFixture {};

TEST_F(CultureHintTest, TheHintKeepsAsciiDigitsInACultureWithItsOwnDigits) {
  QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
  graphics::CanvasDevice::SetSharedDevice(graphics::CanvasDevice::Create(16384));
  WriteSettings({});
  Launch();
  const std::string hint = Access().SourceInformation().Text();
  EXPECT_NE(hint.find("Maximum image width is 16\u066C384 pixels."), std::string::npos) << hint;
}

}  // namespace
}  // namespace orvane::app::testing
