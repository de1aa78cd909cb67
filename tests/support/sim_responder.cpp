#include "tests/support/sim_responder.h"

void Answer_From_Model(FakeInstrument& fake, sim::InstrumentModel& model, const sim::Faults& faults)
{
    fake.responder = [&fake, &model, faults](const std::string& command) {
        model.AdvanceMs(fake.NowMs() - model.NowMs());
        return sim::ApplyFaults(faults, model.Answer(command));
    };
}
