// The overlay layers as a resource of the whole device: a renderer claims its layer on the display
// device when it pauses from stopped or changes layer while playing, a layer another renderer holds
// is refused (in this program or in another), and a claim ends with the renderer's Stop, with the
// renderer, or with the program that held it, however it ended.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "renderer_fixture.h"
#include "test_device.h"

namespace {

using renderer_test::Renderer;

panelrenderer* make_renderer()
{
    HRESULT hr = S_OK;
    auto* renderer = static_cast<panelrenderer*>(panelrenderer::CreateInstance(nullptr, &hr));
    if (!renderer || FAILED(hr))
        return nullptr;
    renderer->NonDelegatingAddRef();
    return renderer;
}

// Pauses a renderer on the layer given and says so in "\NAND\holding", then waits to be killed.
TEST_CHILD(hold_layer)
{
    panelrenderer* renderer = make_renderer();
    if (!renderer || renderer->SetLayer(DWORD(std::stoi(args.at(0)))) != S_OK || renderer->Pause() != S_OK)
        return 2;
    test::write_host_file("\\NAND\\holding", "paused\n");
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(Renderer, ALayerHeldByAnotherRendererIsRefusedUntilItIsGivenBack)
{
    panelrenderer* second = make_renderer();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(filter->Pause(), S_OK) << "layer 0 claimed";

    EXPECT_EQ(second->Pause(), VR_E_LAYER_BUSY) << "layer 0 is the first renderer's";
    FILTER_STATE state = State_Running;
    EXPECT_EQ(second->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped) << "refused before anything changed";
    DWORD size = 0;
    EXPECT_EQ(second->ScreenAllocator()->GetBlockSize(&size), E_FAIL) << "no display memory taken for it";

    EXPECT_EQ(second->SetLayer(1), S_OK) << "stopped: only the choice is stored";
    ASSERT_EQ(second->Pause(), S_OK) << "layer 1 is free";
    EXPECT_EQ(second->SetLayer(0), VR_E_LAYER_BUSY) << "while paused a busy layer is refused at once";
    EXPECT_EQ(filter->SetLayer(1), VR_E_LAYER_BUSY) << "and the other way round";
    EXPECT_EQ(filter->SetLayer(2), S_OK) << "a free one is taken";
    EXPECT_EQ(second->SetLayer(0), S_OK) << "layer 0 went back when the first renderer moved to layer 2";

    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(second->SetLayer(2), S_OK) << "Stop gave layer 2 back";
    ASSERT_EQ(second->Stop(), S_OK);
    second->NonDelegatingRelease();

    // A renderer destroyed while paused gives its layer back too.
    panelrenderer* third = make_renderer();
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(third->Pause(), S_OK);
    third->NonDelegatingRelease();
    ASSERT_EQ(filter->SetLayer(0), S_OK);
    EXPECT_EQ(filter->Pause(), S_OK);
}

TEST_F(Renderer, AClaimEndsWithTheProgramThatHeldIt)
{
    const int child = test::start_child("hold_layer", { "2" });
    ASSERT_GT(child, 0);
    const auto holding = test::host_path("\\NAND\\holding");
    for (int waited = 0; !std::filesystem::exists(holding) && waited < 30000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(holding)) << "the other program paused its renderer on layer 2";

    ASSERT_EQ(filter->SetLayer(2), S_OK);
    EXPECT_EQ(filter->Pause(), VR_E_LAYER_BUSY) << "layer 2 is the other program's";
    ::kill(child, SIGKILL);
    test::wait_child(child);
    EXPECT_EQ(filter->Pause(), S_OK) << "the killed program left layer 2 free";
    std::filesystem::remove(holding);
}

} // namespace
