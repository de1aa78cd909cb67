// Puts the instrument model behind the fake instrument: every command line
// the program writes is answered by the model, whose time follows the fake's
// virtual clock. (Hand-made replies: InstrumentReply in program_fixture.h.)
#pragma once

#include "tests/support/fake_backend.h"
#include "sim/model/instrument_model.h"

// Makes `model` answer the commands that reach `fake`, bent by `faults`.
// Before each answer the model is brought to the fake's current time. Both
// objects must outlive the fake's use of the responder.
void Answer_From_Model(FakeInstrument& fake, sim::InstrumentModel& model, const sim::Faults& faults = {});
