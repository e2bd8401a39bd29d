/*
 * Checks the mapping between label types and their texts in both directions: a round trip for the
 * types that have a text, an empty text for the numbers that have none, and the object type for
 * texts that match no name.
 */
#include "vision/segmentation/pipelines/LabelType.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

struct NamedType {
    int32_t type;
    const char* text;
};

const NamedType named_types[] = {
    {LT_UNLABELLED, "Unlabelled"}, {LT_SKY, "Sky"},      {LT_WATER, "Water"},   {LT_TREE, "Tree"},
    {LT_BUILDING, "Building"},     {LT_GRASS, "Grass"},  {LT_MOUNTAIN, "Mountain"}, {LT_ROCK, "Rock"},
    {LT_SAND, "Sand"},             {LT_GROUND, "Ground"}, {LT_PERSON, "Person"}, {LT_OBJECT, "Object"},
    {LT_PLANT, "Plant"},           {LT_ANIMAL, "Animal"}, {LT_METAL, "Metal"}};

} // namespace

TEST(LabelType, NamedTypesRoundTripThroughTheirTexts)
{
    for (const NamedType& named : named_types) {
        EXPECT_EQ(label_type_name(named.type), VString(named.text)) << named.type;
        EXPECT_EQ(label_type_from_name(VString(named.text)), named.type) << named.text;
    }
    // The table leaves these two values out because they have no text to make the round trip with.
    EXPECT_EQ(LT_TREE_SKY, 10);
    EXPECT_EQ(LT_SILHOUETTE_SKY, 16);
}

TEST(LabelType, CompanionAndOutOfRangeTypesHaveNoText)
{
    for (int32_t type : {int32_t(LT_TREE_SKY), int32_t(LT_SILHOUETTE_SKY), int32_t(-1), int32_t(17), INT32_MAX})
        EXPECT_TRUE(label_type_name(type).inq_is_empty()) << type;
}

TEST(LabelType, UnknownTextsAreObjects)
{
    // Matching is exact: a change of case or a trailing blank is enough to miss Sky.
    for (const char* text : {"", "sky", "SKY", "Sky ", "Car", "TreeSky", "SilhouetteSky"})
        EXPECT_EQ(label_type_from_name(VString(text)), LT_OBJECT) << text;
}
