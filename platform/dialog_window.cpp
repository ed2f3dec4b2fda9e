/*
 * Draws a dialog table with Dear ImGui and turns what the user does into dialog events. The same
 * drawing code serves a live SDL window and an off-screen image, which differ in where input, size
 * and time come from. The whole table is drawn anew each frame, and the widgets only report acts:
 * the table is never changed here, so a control shows its new state once the caller has updated
 * the table and passed it in again. An ImGui context must be current, with its backends started,
 * before any frame is drawn.
 */
#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/dialog.h"

namespace orvane::platform {

namespace {

// Pixels per dialog unit.
constexpr float kScale = 2.0f;

// ImGui does not show what follows "##" but counts it in the widget's identity, so two buttons
// with the same text stay distinct: "OK" with id 1 becomes "OK##1".
std::string label(const Control& c) { return c.text + "##" + std::to_string(c.id); }

// The project's logo: a blue plate with the name on it.
void draw_logo(ImDrawList* dl, ImVec2 a, ImVec2 b) {
    dl->AddRectFilled(a, b, IM_COL32(24, 40, 112, 255), 4.0f);
    dl->AddRect(a, b, IM_COL32(200, 200, 255, 255), 4.0f);
    const char* name = "ORVANE";
    const ImVec2 size = ImGui::CalcTextSize(name);
    dl->AddText(ImVec2((a.x + b.x - size.x) / 2, (a.y + b.y - size.y) / 2), IM_COL32(255, 220, 96, 255), name);
}

// Lays out and draws every control once; the first act of the user on one
// of them, if any.
std::optional<DialogEvent> draw_controls(const DialogTable& t, float s) {
    std::optional<DialogEvent> act;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (const Control& c : t.controls) {
        if (!c.visible || c.kind == ControlKind::Frame) continue;
        const ImVec2 at(c.x * s, c.y * s), size(c.w * s, c.h * s);
        // The draw list takes screen coordinates, while SetCursorPos counts from the window's
        // corner. The origin already includes the window padding, so the padding is added by hand
        // only for the cursor; both then reach the same spot.
        const ImVec2 a(origin.x + at.x, origin.y + at.y), b(a.x + size.x, a.y + size.y);
        ImGui::SetCursorPos(ImVec2(at.x + ImGui::GetStyle().WindowPadding.x, at.y + ImGui::GetStyle().WindowPadding.y));
        // Paired with EndDisabled after the switch, so each case must leave by break; a return or
        // continue inside would unbalance ImGui's stack.
        ImGui::BeginDisabled(!c.enabled);
        switch (c.kind) {
            case ControlKind::GroupBox: {
                // The top border runs through the middle of the title line. A patch of background
                // then hides the border behind the title, with 2 pixels to spare on either side:
                // the text starts at 8, the patch at 6.
                const float half = ImGui::GetTextLineHeight() / 2;
                dl->AddRect(ImVec2(a.x, a.y + half), b, ImGui::GetColorU32(ImGuiCol_Border));
                if (!c.text.empty()) {
                    const ImVec2 ts = ImGui::CalcTextSize(c.text.c_str());
                    dl->AddRectFilled(ImVec2(a.x + 6, a.y), ImVec2(a.x + 10 + ts.x, a.y + ts.y),
                                      ImGui::GetColorU32(ImGuiCol_WindowBg));
                    dl->AddText(ImVec2(a.x + 8, a.y), ImGui::GetColorU32(ImGuiCol_Text), c.text.c_str());
                }
                break;
            }
            case ControlKind::PushButton: {
                // Held in a variable so that the push and the pop of the thicker border always
                // match.
                const bool is_default = c.id == t.default_id;
                if (is_default) ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 2.0f);
                if (ImGui::Button(label(c).c_str(), size)) act = DialogEvent{DialogEvent::Kind::Click, c.id, {}, -1};
                if (is_default) ImGui::PopStyleVar();
                break;
            }
            case ControlKind::RadioButton:
                // Clicking reports the button even if it is already checked; clearing the others
                // of its group is left to the caller.
                if (ImGui::RadioButton(label(c).c_str(), c.checked))
                    act = DialogEvent{DialogEvent::Kind::Click, c.id, {}, -1};
                break;
            case ControlKind::CheckBox: {
                // ImGui toggles this copy, not the table. The tick stays as it was until the
                // caller handles the click and changes `checked`.
                bool v = c.checked;
                if (ImGui::Checkbox(label(c).c_str(), &v)) act = DialogEvent{DialogEvent::Kind::Click, c.id, {}, -1};
                break;
            }
            case ControlKind::Static:
                // The wrap position is an x within the window, not a width, hence the control's
                // left edge and the padding in the sum.
                ImGui::PushTextWrapPos(at.x + size.x + ImGui::GetStyle().WindowPadding.x);
                ImGui::TextUnformatted(c.text.c_str());
                ImGui::PopTextWrapPos();
                break;
            case ControlKind::Bar:
                dl->AddRectFilled(a, b, ImGui::GetColorU32(ImGuiCol_PlotHistogram));
                break;
            case ControlKind::Picture:
                draw_logo(dl, a, b);
                break;
            case ControlKind::DropList: {
                ImGui::SetNextItemWidth(size.x);
                // With -1 or an index past the list, the closed box shows blank.
                const char* shown = c.selected >= 0 && static_cast<std::size_t>(c.selected) < c.items.size()
                                        ? c.items[static_cast<std::size_t>(c.selected)].c_str()
                                        : "";
                if (ImGui::BeginCombo(("##" + std::to_string(c.id)).c_str(), shown)) {
                    for (std::size_t i = 0; i < c.items.size(); ++i) {
                        // The item's index joins its identity, so equal texts in one list can
                        // still be chosen apart.
                        if (ImGui::Selectable((c.items[i] + "##" + std::to_string(i)).c_str(),
                                              static_cast<int>(i) == c.selected))
                            act = DialogEvent{DialogEvent::Kind::Select, c.id, {}, static_cast<int>(i)};
                    }
                    ImGui::EndCombo();
                }
                break;
            }
            case ControlKind::ComboEdit: {
                ImGui::SetNextItemWidth(size.x);
                // Filled from the table each frame. At most 511 bytes are copied, so the zeroed
                // array always keeps its terminator; longer text is cut.
                std::array<char, 512> buf{};
                std::memcpy(buf.data(), c.text.data(), std::min(c.text.size(), buf.size() - 1));
                // True on each change of the text, so typing reports one edit after another, each
                // with the full new text.
                if (ImGui::InputText(("##" + std::to_string(c.id)).c_str(), buf.data(), buf.size()))
                    act = DialogEvent{DialogEvent::Kind::Edit, c.id, std::string(buf.data()), -1};
                break;
            }
            case ControlKind::Frame:
                break;
        }
        ImGui::EndDisabled();
    }
    return act;
}

// Position and size apply to the next window begun, so they must be set before Begin. The caller
// owes the matching End.
void begin_full_window(const DialogTable& t, float s) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(t.width * s, t.height * s));
    ImGui::Begin("dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
}

ImGuiContext* new_context() {
    ImGuiContext* ctx = ImGui::CreateContext();
    // Made current explicitly, since another view's context may be the current one.
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsLight();
    return ctx;
}

// Owns the window, the renderer, the cursors and an ImGui context of its own, which each public
// call makes current before using it.
class WindowView final : public DialogView {
public:
    // Also cleans up after an open that failed halfway, hence the tests. The order matters: the
    // backends shut down while their context and renderer still exist, the renderer goes before
    // its window, and the video subsystem goes last.
    ~WindowView() override {
        if (ctx_ != nullptr) {
            ImGui::SetCurrentContext(ctx_);
            ImGui_ImplSDLRenderer_Shutdown();
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext(ctx_);
        }
        for (SDL_Cursor* c : {arrow_, wait_})
            if (c != nullptr) SDL_FreeCursor(c);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool open(std::string* why) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(why);
        video_ = true;
        // The default table size at two pixels a unit: 718 by 368.
        window_ = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, static_cast<int>(359 * kScale),
                                   static_cast<int>(184 * kScale), SDL_WINDOW_SHOWN);
        if (window_ == nullptr) return fail(why);
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_ACCELERATED);
        // Without an accelerated renderer, software drawing is tried before giving up.
        if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        if (renderer_ == nullptr) return fail(why);
        arrow_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        wait_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
        // Created only after the last step that can fail, so a non-null context tells the
        // destructor that the backends were started too.
        ctx_ = new_context();
        ImGui_ImplSDL2_InitForSDLRenderer(window_);
        ImGui_ImplSDLRenderer_Init(renderer_);
        return true;
    }

    std::optional<DialogEvent> next(const DialogTable& t) override {
        ImGui::SetCurrentContext(ctx_);
        for (;;) {
            SDL_Event e;
            // Waits for the user, but wakes for ImGui's own animations.
            if (SDL_WaitEventTimeout(&e, 50)) {
                // Handles the waiting events before drawing. A return from inside leaves the rest
                // in SDL's queue for the next call.
                do {
                    ImGui_ImplSDL2_ProcessEvent(&e);
                    if (e.type == SDL_QUIT ||
                        (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
                        return DialogEvent{DialogEvent::Kind::Close, 0, {}, -1};
                    // Enter presses the default button, unless a text field has the keyboard or
                    // the button is missing, hidden or disabled.
                    if (e.type == SDL_KEYDOWN && (e.key.keysym.scancode == SDL_SCANCODE_RETURN || e.key.keysym.scancode == SDL_SCANCODE_KP_ENTER) &&
                        !ImGui::GetIO().WantTextInput && t.default_id != 0) {
                        const Control* d = t.find(t.default_id);
                        if (d != nullptr && d->enabled && d->visible)
                            return DialogEvent{DialogEvent::Kind::Click, t.default_id, {}, -1};
                    }
                } while (SDL_PollEvent(&e));
            }
            // Runs after a timeout as well, so an idle dialog is still redrawn about every 50 ms.
            if (const std::optional<DialogEvent> act = frame(t)) return act;
        }
    }

    void draw(const DialogTable& t) override {
        ImGui::SetCurrentContext(ctx_);
        // Emptying the queue keeps the window responsive during long work. Acts made in this frame
        // are not returned to the caller.
        SDL_Event e;
        while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
        frame(t);
    }

private:
    bool fail(std::string* why) {
        if (why) *why = SDL_GetError();
        return false;
    }

    std::optional<DialogEvent> frame(const DialogTable& t) {
        SDL_SetWindowTitle(window_, t.title.c_str());
        // A cursor that could not be created is null and leaves the present one in place.
        if (SDL_Cursor* c = t.wait_cursor ? wait_ : arrow_) SDL_SetCursor(c);
        // Both backends begin their frame before ImGui does, as NewFrame uses the display size,
        // time and input they supply.
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        begin_full_window(t, kScale);
        std::optional<DialogEvent> act = draw_controls(t, kScale);
        ImGui::End();
        ImGui::Render();
        SDL_SetRenderDrawColor(renderer_, 240, 240, 240, 255);
        SDL_RenderClear(renderer_);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        SDL_RenderPresent(renderer_);
        return act;
    }

    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Cursor* arrow_ = nullptr;
    SDL_Cursor* wait_ = nullptr;
    ImGuiContext* ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<DialogView> open_window_view(std::string* why) {
    auto v = std::make_unique<WindowView>();
    // On failure the half-opened view is destroyed on return, which releases whatever it had
    // acquired.
    if (!v->open(why)) return nullptr;
    return v;
}

std::vector<std::uint32_t> render_dialog_image(const DialogTable& t, int scale, int* width, int* height) {
    const int w = t.width * scale, h = t.height * scale;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) return {};
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
    if (r == nullptr) {
        SDL_FreeSurface(surface);
        return {};
    }
    ImGuiContext* ctx = new_context();
    ImGuiIO& io = ImGui::GetIO();
    // No SDL platform backend runs here, so the display size and frame time that it would supply
    // are set by hand.
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    io.DeltaTime = 1.0f / 60;
    ImGui_ImplSDLRenderer_Init(r);
    std::vector<std::uint32_t> pixels;
    // Two frames: the first lays the widgets out, the second draws them
    // where they settled.
    for (int pass = 0; pass < 2; ++pass) {
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui::NewFrame();
        begin_full_window(t, static_cast<float>(scale));
        draw_controls(t, static_cast<float>(scale));
        ImGui::End();
        ImGui::Render();
        SDL_SetRenderDrawColor(r, 240, 240, 240, 255);
        SDL_RenderClear(r);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    }
    SDL_RenderPresent(r);
    pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // The row length is in bytes, four to a pixel. A failed read gives an empty result, though the
    // sizes are still written below.
    if (SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4) != 0) pixels.clear();
    // Same order as in the window view: backend, context, renderer, and last the surface the
    // renderer draws on.
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui::DestroyContext(ctx);
    SDL_DestroyRenderer(r);
    SDL_FreeSurface(surface);
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

}  // namespace orvane::platform
