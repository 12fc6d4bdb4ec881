// The entry chain: each field unlocks the next once it holds enough bytes.
#include "station_fixture.h"
#include "window_state.h"

using namespace fixture;

namespace {

// Type and Backspace go through the fixture's input helpers, Set writes the text directly, and
// Enable and Disable switch any named control; the first three act on an edit, so their steps must
// name one.
enum class Op {
  Type,       // the operator types this text at the end
  Backspace,  // the operator deletes the last character
  Set,        // the station replaces the text (also in a disabled edit)
  Enable,     // another handler switches the control on
  Disable,    // or off
};

// A step with empty changes asserts that the window stays exactly as it was, as the last step of
// ProgramTextInADisabledEdit does.
struct Step {
  Op op;
  std::string control;
  std::string text;
  // Keys name a control and a property, as Edit2.Text, and values are compared as text such as
  // "true".
  WindowState changes;  // everything this step changes, with the new values
};

// Chooses how far the test body drives the station before the first step; each level includes the
// ones before it.
enum class Ready {
  Start,      // right after start-up: every field disabled
  Session,    // after an accepted sound test: the shift usable
  Recording,  // a recording runs: the class usable
};

// The name becomes the test name through the lambda in INSTANTIATE_TEST_SUITE_P, so it must be
// unique and hold only letters, digits and underscores.
struct Case {
  const char* name;
  Ready ready;
  std::vector<Step> steps;
};

// Lets gtest print a failing parameter by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// The cases show the thresholds: one byte unlocks the next of shift, stream, room and name, while
// the class needs two. So 5 leaves Edit1 off, while 10 or the two-byte Cyrillic А switches it on,
// and 5А backspaced to 5 switches it off again.
const std::vector<Case> kCases = {
    {"ShiftThenStreamThenRoom",
     Ready::Session,
     {{Op::Type, "Edit2", "1", {{"Edit2.Text", "1"}, {"Edit3.Enabled", "true"}}},
      {Op::Type, "Edit3", "2", {{"Edit3.Text", "2"}, {"Edit5.Enabled", "true"}}},
      // The room's button from the first digit on.
      {Op::Type, "Edit5", "3", {{"Edit5.Text", "3"}, {"BitBtn4.Enabled", "true"}}},
      {Op::Type, "Edit5", "0", {{"Edit5.Text", "30"}}},
      {Op::Type, "Edit5", "5", {{"Edit5.Text", "305"}}},
      {Op::Backspace, "Edit5", "", {{"Edit5.Text", "30"}}},
      {Op::Backspace, "Edit5", "", {{"Edit5.Text", "3"}}},
      {Op::Backspace, "Edit5", "", {{"Edit5.Text", ""}, {"BitBtn4.Enabled", "false"}}}}},
    {"DeletingTheShiftSwitchesOffOnlyTheStream",
     Ready::Session,
     {{Op::Type, "Edit2", "1", {{"Edit2.Text", "1"}, {"Edit3.Enabled", "true"}}},
      {Op::Type, "Edit3", "2", {{"Edit3.Text", "2"}, {"Edit5.Enabled", "true"}}},
      {Op::Type, "Edit5", "305", {{"Edit5.Text", "305"}, {"BitBtn4.Enabled", "true"}}},
      {Op::Backspace, "Edit2", "", {{"Edit2.Text", ""}, {"Edit3.Enabled", "false"}}},
      {Op::Type, "Edit2", "3", {{"Edit2.Text", "3"}, {"Edit3.Enabled", "true"}}}}},
    {"DeletingTheStreamSwitchesOffOnlyTheRoom",
     Ready::Session,
     {{Op::Type, "Edit2", "1", {{"Edit2.Text", "1"}, {"Edit3.Enabled", "true"}}},
      {Op::Type, "Edit3", "2", {{"Edit3.Text", "2"}, {"Edit5.Enabled", "true"}}},
      {Op::Type, "Edit5", "305", {{"Edit5.Text", "305"}, {"BitBtn4.Enabled", "true"}}},
      {Op::Backspace, "Edit3", "", {{"Edit3.Text", ""}, {"Edit5.Enabled", "false"}}}}},
    {"ClassOfOneDigitHoldsBackTheName",
     Ready::Recording,
     {{Op::Type, "Edit4", "5", {{"Edit4.Text", "5"}}}}},
    {"ClassOfTwoDigits",
     Ready::Recording,
     {{Op::Type, "Edit4", "1", {{"Edit4.Text", "1"}}},
      {Op::Type, "Edit4", "0", {{"Edit4.Text", "10"}, {"Edit1.Enabled", "true"}}}}},
    {"ClassWithACyrillicLetter",
     Ready::Recording,
     {{Op::Type, "Edit4", "5", {{"Edit4.Text", "5"}}},
      {Op::Type, "Edit4", "А", {{"Edit4.Text", "5А"}, {"Edit1.Enabled", "true"}}},
      {Op::Backspace, "Edit4", "", {{"Edit4.Text", "5"}, {"Edit1.Enabled", "false"}}}}},
    {"ClassOfOneCyrillicLetterIsTwoBytes",
     Ready::Recording,
     {{Op::Type, "Edit4", "А", {{"Edit4.Text", "А"}, {"Edit1.Enabled", "true"}}}}},
    {"ClassOfOneLatinLetterIsOneByte",
     Ready::Recording,
     {{Op::Type, "Edit4", "A", {{"Edit4.Text", "A"}}}}},
    {"NameOfOneBlank",
     Ready::Recording,
     {{Op::Type, "Edit4", "10", {{"Edit4.Text", "10"}, {"Edit1.Enabled", "true"}}},
      {Op::Type, "Edit1", " ", {{"Edit1.Text", " "}, {"BitBtn2.Enabled", "true"}}},
      {Op::Backspace, "Edit1", "", {{"Edit1.Text", ""}, {"BitBtn2.Enabled", "false"}}}}},
    {"DeletingFromTheClassKeepsTheNameAndItsButton",
     Ready::Recording,
     {{Op::Type, "Edit4", "10", {{"Edit4.Text", "10"}, {"Edit1.Enabled", "true"}}},
      {Op::Type, "Edit1", "Ия", {{"Edit1.Text", "Ия"}, {"BitBtn2.Enabled", "true"}}},
      {Op::Backspace, "Edit4", "", {{"Edit4.Text", "1"}, {"Edit1.Enabled", "false"}}}}},
    // The station's own changes run the rules, disabled edits included.
    {"ProgramTextInADisabledEdit",
     Ready::Start,
     {{Op::Set, "Edit2", "1", {{"Edit2.Text", "1"}, {"Edit3.Enabled", "true"}}},
      {Op::Set, "Edit2", "", {{"Edit2.Text", ""}, {"Edit3.Enabled", "false"}}},
      // Clearing an empty edit fires nothing: the state another handler
      // gave stays.
      {Op::Enable, "Edit3", "", {{"Edit3.Enabled", "true"}}},
      {Op::Set, "Edit2", "", {}}}},
    {"ProgramClearOfTheDisabledClass",
     Ready::Recording,
     {{Op::Type, "Edit4", "10", {{"Edit4.Text", "10"}, {"Edit1.Enabled", "true"}}},
      {Op::Disable, "Edit4", "", {{"Edit4.Enabled", "false"}}},
      {Op::Set, "Edit4", "", {{"Edit4.Text", ""}, {"Edit1.Enabled", "false"}}}}},
    {"ProgramClearOfTheDisabledName",
     Ready::Recording,
     {{Op::Type, "Edit4", "10", {{"Edit4.Text", "10"}, {"Edit1.Enabled", "true"}}},
      {Op::Type, "Edit1", "Ия", {{"Edit1.Text", "Ия"}, {"BitBtn2.Enabled", "true"}}},
      {Op::Disable, "Edit1", "", {{"Edit1.Enabled", "false"}}},
      {Op::Set, "Edit1", "", {{"Edit1.Text", ""}, {"BitBtn2.Enabled", "false"}}}}},
};

}  // namespace

// Adds no members: the helpers come from StationHelpers and the case from GetParam.
class EntryChain : public StationHelpers, public ::testing::WithParamInterface<Case> {};

TEST_P(EntryChain, EachStepChangesOnlyItsFieldAndTheNextControl) {
  const Case& c = GetParam();
  StartStation();
  // Every level but Start accepts the sound test, which makes the shift usable.
  if (c.ready != Ready::Start) AcceptSoundTest();
  // Recording fills shift, stream and room and then starts, so the recording's own field changes
  // are in place before the first snapshot; the assert stops the case if the class did not become
  // usable.
  if (c.ready == Ready::Recording) {
    TypeSession("1", "2", "305");
    StartRecording(home + "rec");
    ASSERT_TRUE(Form1->Edit4->Enabled());
  }
  // Steps share one window, so each expected change is relative to what the step before it left.
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    // Numbering from 1 matches counting the steps in the case list.
    SCOPED_TRACE("step " + std::to_string(i + 1));
    auto* control = dynamic_cast<TControl*>(Form1->FindComponent(step.control));
    // A misspelt or wrong name gives nothing or a non-control, the cast then yields null, and the
    // assert stops the case and prints that name.
    ASSERT_NE(control, nullptr) << step.control;
    auto* edit = dynamic_cast<TEdit*>(control);
    // Snapshots before and after let Changes keep only what differs; an unlisted change or a
    // missing one fails the step.
    const WindowState before = Snapshot();
    switch (step.op) {
      case Op::Type: Type(edit, step.text); break;
      case Op::Backspace: Backspace(edit); break;
      // Set calls SetText as the station's own code would, bypassing operator input, so it reaches
      // disabled edits too.
      case Op::Set: edit->SetText(step.text); break;
      case Op::Enable: control->SetEnabled(true); break;
      case Op::Disable: control->SetEnabled(false); break;
    }
    // EXPECT rather than ASSERT lets the later steps still run and report after a mismatch.
    EXPECT_EQ(Changes(before, Snapshot()), step.changes);
  }
}

// Each instance is named by its case's name rather than by its index.
INSTANTIATE_TEST_SUITE_P(Cases, EntryChain, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });
