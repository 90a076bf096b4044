/*
 * Checks the texts, grey shades and icon that the windows draw on. Catalogue lookups and
 * get_model_comment() are compared with expected strings, result_shade() is sampled at its limits,
 * and the icon is loaded without a file on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "models/library.h"
#include "record/settings.h"
#include "ui/app_icon.h"
#include "ui/hints.h"
#include "ui/main_window.h"
#include "ui_test_support.h"

namespace kv::ui {
namespace {

TEST(Hints, CataloguesHoldEveryKeyWithTheMendedTexts) {
    EXPECT_EQ(DICT_COMMENTS().size(), 99u);
    EXPECT_EQ(DICT_PREFIX_COMMENTS().size(), 21u);
    EXPECT_NE(DICT_PREFIX_COMMENTS().at("~phi_init").find("(read in radians)"), std::string::npos);
    EXPECT_NE(DICT_COMMENTS().at("config_crit_models").find("'°f_max'"), std::string::npos);
    EXPECT_EQ(DICT_COMMENTS().at("config_crit_models").find("*n"), std::string::npos);
    EXPECT_EQ(hint_text("no_such_key"), "");
    EXPECT_EQ(DICT_COMMENTS().at("main_crit_models2"), DICT_COMMENTS().at("main_crit_central2"));
}

TEST(Hints, ModelCommentNamesItsParts) {
    Value dict_input = create_dict_input();
    Blueprint bare;
    bare.name = ">bare";
    bare.info = Value::map({{"point_group", "4/mmm"}});
    EXPECT_EQ(get_model_comment(bare, dict_input), "point group: 4/mmm");
    // The notation setting alone changes the output: the same '4/mmm' now reads 'D4h'. A point
    // group that cannot be translated, such as '17', shows as '?'.
    dict_input.set("point_group_notation", "sch");
    EXPECT_EQ(get_model_comment(bare, dict_input), "point group: D4h");
    bare.info.set("point_group", "17");
    EXPECT_EQ(get_model_comment(bare, dict_input), "point group: ?");
    const auto& by_name = DICT_BLUEPRINTS_BY_NAME();
    ASSERT_TRUE(by_name.count(">octahedron"));
    dict_input.set("point_group_notation", "hm");
    const std::string text = get_model_comment(*by_name.at(">octahedron"), dict_input);
    EXPECT_NE(text.find("tags: "), std::string::npos);
    EXPECT_NE(text.find(" | point group: m-3m"), std::string::npos);
}

// The samples fit one step of 0x11 per 3.5: 3.6 gives level 1, 34.9 level 9 and 35.0 level 10.
// Negative input is held at black, while large values and NaN take the lightest shade.
TEST(Shading, TaxedDeltaMapsToTenGreyLevelsClamped) {
    EXPECT_EQ(result_shade(0.0).name(), "#000000");
    EXPECT_EQ(result_shade(3.6).name(), "#111111");
    EXPECT_EQ(result_shade(34.9).name(), "#999999");
    EXPECT_EQ(result_shade(35.0).name(), "#aaaaaa");
    EXPECT_EQ(result_shade(1e9).name(), "#aaaaaa");
    EXPECT_EQ(result_shade(-4.0).name(), "#000000");
    EXPECT_EQ(result_shade(NAN).name(), "#aaaaaa");
}

TEST(Icon, ComesFromMemoryAndWritesNoFile) {
    testing::test_app();
    // The file must be absent beforehand, or its absence afterwards would prove nothing.
    ASSERT_FALSE(std::filesystem::exists("icon.ico"));
    const QIcon icon = load_window_icon();
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(64, 64).isNull());
    EXPECT_FALSE(std::filesystem::exists("icon.ico"));
}

}  // namespace
}  // namespace kv::ui
