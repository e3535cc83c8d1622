#pragma once

#include <QString>

// How the web view draws. With only a CPU rasteriser behind OpenGL (no graphics hardware, a
// virtual machine, a virtual display) composing through OpenGL costs start time and memory and
// gains nothing, so the view then draws in software, as browsers do on such machines.
namespace RenderingChoice {

// True for the OpenGL renderer names of CPU rasterisers.
bool isSoftwareRenderer(const QString &renderer);

// The GL_RENDERER text of a throw-away context; empty when there is no OpenGL.
QString openGLRenderer();

// Call once before the first web view is created. Leaves an explicit choice of the user's
// environment (QT_QUICK_BACKEND, QSG_RHI_BACKEND) alone.
void chooseForThisMachine();

} // namespace RenderingChoice
