#include "Classes/AppShell/app/ErrorPanel.h"

#include "engine/render/View.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Stage.h"
#include "engine/text/Label.h"

namespace ErrorPanel {
namespace {

// A traceback can be long: what fits on the panel at this size.
const size_t kMaxShownBytes = 3000;
const float kTextSize = 20;
const float kMargin = 20;

}  // namespace

void show(const std::string& message) {
    eng::Stage& stage = eng::Stage::get();
    if (stage.overlay()) return;
    eng::Size design{720, 1280};
    if (const eng::View* view = eng::View::shared()) design = view->designSize();
    eng::ColorLayer* panel = eng::ColorLayer::create(eng::RgbColor{24, 8, 8}, 230, design.width, design.height);
    std::string text = "Script error\n\n" + message;
    if (text.size() > kMaxShownBytes) {
        size_t cut = kMaxShownBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        text = text.substr(0, cut) + "\n...";
    }
    eng::TextStyle style;
    style.size = kTextSize;
    style.dimensions = eng::Size{design.width - 2 * kMargin, design.height - 2 * kMargin};
    style.hAlign = eng::kTextAlignmentLeft;
    style.vAlign = 0;
    style.fill = eng::RgbColor{255, 255, 255};
    eng::TtfLabel* label = eng::TtfLabel::createWithStyle(text, style);
    if (label) {
        label->setPosition(design.width / 2, design.height / 2);
        panel->addChild(label);
    }
    stage.setOverlay(panel);
}

void hide() { eng::Stage::get().setOverlay(nullptr); }

bool showing() { return eng::Stage::get().overlay() != nullptr; }

}  // namespace ErrorPanel
