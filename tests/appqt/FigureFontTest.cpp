/*
 * Checks that the figure font is embedded as a Qt resource and that the family FigureAppearance
 * reports is the one Qt registers from those bytes. It also checks that figureFont resolves to
 * that family, bold, at a rounded pixel size.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>

#include "appqt/QtTestSupport.hpp"
#include "orvel/qt/FigureAppearance.hpp"

using namespace orvel::qt;

TEST(FigureFont, RegisteredFamilyComesFromTheEmbeddedResource) {
    orvel::qt::testing::application();
    QFile resource(QString::fromLatin1(FigureAppearance::figureFontResource));
    ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
    const QByteArray bytes = resource.readAll();
    // The size check guards against an empty or truncated resource.
    EXPECT_GT(bytes.size(), 100000);

    // The family registered at start-up is the one the resource's bytes name.
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    ASSERT_GE(id, 0);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    ASSERT_FALSE(families.isEmpty());
    EXPECT_EQ(FigureAppearance::figureFamily(), families.front());
    EXPECT_EQ(FigureAppearance::figureFamily(), QStringLiteral("DejaVu Sans"));

    // A size of 13.9 rounds to pixel size 14.
    const QFont font = FigureAppearance::figureFont(13.9);
    EXPECT_EQ(font.family(), families.front());
    EXPECT_EQ(font.pixelSize(), 14);
    EXPECT_EQ(QFontInfo(font).family(), families.front());
    EXPECT_TRUE(QFontInfo(font).bold());
}
