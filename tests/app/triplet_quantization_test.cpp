// The quantization chooser on a pattern of the triplet grid, and the value it sets.
#include <gtest/gtest.h>

#include <string>

#include "app/command_table.h"
#include "app/menus.h"
#include "song/groove_timing.h"
#include "support/test_program.h"

namespace kv {
namespace {

struct TripletChooser : TestProgram {
    CommandCode chosen(const std::string& keys) {
        for (char key : keys) type(keyForChar(key));
        const CommandCode code = readCommand(program);
        EXPECT_EQ(terminal.keysLeft(), 0u);
        return code;
    }
};

TEST_F(TripletChooser, TheTripletValuesAreOfferedOnlyWhileThePatternIsOnThatGrid) {
    program.document.currentPattern = 2;
    // Straight: the original's four, and 5 to 7 are the chooser's default, 1/64.
    EXPECT_EQ(chosen("sq5"), command::Quantize64);
    EXPECT_EQ(chosen("sq7"), command::Quantize64);
    program.document.groove[2].grid = PatternGrid::Triplet;
    EXPECT_EQ(chosen("sq2"), command::Quantize16);
    EXPECT_EQ(chosen("sq5"), command::Quantize12);
    EXPECT_EQ(chosen("sq6"), command::Quantize24);
    EXPECT_EQ(chosen("sq7"), command::Quantize48);
    EXPECT_EQ(chosen("sqx"), command::Quantize64);
}

TEST_F(TripletChooser, EachTripletChoiceSetsItsQuantizationAndTheSettingsShowIt) {
    program.document.groove[0].grid = PatternGrid::Triplet;
    const struct {
        CommandCode code;
        int16_t quantization;
        int cells;  // a step's cells on the triplet grid
    } cases[] = {
        {command::Quantize12, 3, 4}, {command::Quantize24, 6, 2}, {command::Quantize48, 12, 1}};
    for (const auto& c : cases) {
        const CommandRow* row = findCommand(c.code);
        ASSERT_NE(row, nullptr) << c.code;
        row->handler(program, c.code);
        EXPECT_EQ(program.document.quantization, c.quantization);
        EXPECT_EQ(stepCells(PatternGrid::Triplet, program.document.quantization), c.cells);
        // Kept while a pattern is triplet; back to 1/64 once none is.
        SongDocument copy = program.document;
        copy.correctSettings();
        EXPECT_EQ(copy.quantization, c.quantization);
        copy.groove[0].grid = PatternGrid::Straight;
        copy.correctSettings();
        EXPECT_EQ(copy.quantization, 16);
    }
}

}  // namespace
}  // namespace kv
