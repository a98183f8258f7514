// Morrant, the uninstaller of the Borland Database Engine.
#include <windows.h>

#include <exception>

#include "Application.h"
#include "MorrantForm.h"
#include "MorrantTexts.h"
#include "StartupHardening.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    HardenLibrarySearch();

    ui::Application& application = ui::Application::Instance();
    application.SetTitle(texts::kApplicationTitle);
    try {
        application.Initialize();
        TForm1 form1;
        application.SetMainForm(form1);
        return application.Run();
    } catch (const std::exception& error) {
        application.ShowException(error);
        return 1;
    }
}
