/*
 * Puts the emulated picture on an SDL 1.2 screen, either by software scaling into the surface or
 * as a textured OpenGL quad. StartVideo works out the mode, opens the screen, prepares the blitter
 * or the textures and clears the screen; PresentFrame then applies a changed palette and draws one
 * picture along the path chosen at the start. StopVideo releases what was set up, also after a
 * start that failed halfway. The functions share one static state, whose flags record which
 * resources are held, so a flag must change together with its resource.
 */
#include "drivers/host/video.h"

#include <GL/gl.h>
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/machine.h"
#include "drivers/common/blitter.h"
#include "drivers/host/icon.h"
#include "drivers/host/main_loop.h"
#include "drivers/host/palette_store.h"
#include "drivers/host/settings.h"
#include "drivers/host/video_mode.h"

using FrontEnd::frontEnd;

#ifndef GL_COLOR_INDEX8_EXT
#define GL_COLOR_INDEX8_EXT 0x80E5
#endif

namespace {

constexpr int kTextureSize = 256;
// Two mask rows for each of the 256 texture rows, so the mask lines up with the picture when both
// are drawn with the same texture coordinates.
constexpr int kMaskRows = 512;

// Fetched by name from the library SDL loaded, so the program starts without OpenGL too.
struct GlFunctions {
    void(APIENTRY* BindTexture)(GLenum, GLuint);
    void(APIENTRY* ColorTableEXT)(GLenum, GLenum, GLsizei, GLenum, GLenum, const void*);
    void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    void(APIENTRY* Begin)(GLenum);
    void(APIENTRY* Vertex2f)(GLfloat, GLfloat);
    void(APIENTRY* TexCoord2f)(GLfloat, GLfloat);
    void(APIENTRY* End)();
    void(APIENTRY* Enable)(GLenum);
    void(APIENTRY* BlendFunc)(GLenum, GLenum);
    const GLubyte*(APIENTRY* GetString)(GLenum);
    void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* GenTextures)(GLsizei, GLuint*);
    void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*);
    void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint);
    void(APIENTRY* ClearColor)(GLclampf, GLclampf, GLclampf, GLclampf);
    void(APIENTRY* LoadIdentity)();
    void(APIENTRY* Clear)(GLbitfield);
    void(APIENTRY* MatrixMode)(GLenum);
    void(APIENTRY* Disable)(GLenum);
    void(APIENTRY* Finish)();
};

// What the OpenGL path holds between pictures. The paletted flag is decided once in StartOpenGl;
// the palette code and the drawing code both branch on it and have to agree. A null conversion
// buffer means the paletted path is in use.
struct OpenGlState {
    GlFunctions gl;
    GLuint textures[2];  // picture, scanline mask
    bool texturesMade;
    int viewport[4];
    float left, right, first, end;  // texture bounds in texels
    bool scanlineMask;
    bool paletted;
    uint8_t* conversion;  // RGBA picture for the converted path, or null
    int conversionFactor;
    uint8_t staging[kTextureSize * kTextureSize];  // the picture, then 16 rows of zero
};

// The mode and flags here are copies taken at the start, so a setting changed later does not
// disturb the running screen until video is started again.
struct VideoState {
    bool openGlAvailable;
    bool sdlVideoUp;
    SDL_Surface* screen;
    SDL_Surface* icon;
    VideoMode mode;
    bool fullscreen;
    bool clipSides;
    int firstLine;
    int bitsPerPixel;
    bool blitterUp;
    bool redrawing;
    OpenGlState glState;
};
VideoState video;

// The pointer's own type is deduced from the field, so each call casts to the right signature. A
// name that is not found leaves the field null.
template <typename Function>
bool Fetch(Function& function, const char* name) {
    function = reinterpret_cast<Function>(SDL_GL_GetProcAddress(name));
    return function != nullptr;
}

// Every name is looked up even after a miss, because &= does not stop early as && would. The
// result is false if a required one is missing.
bool FetchGlFunctions(GlFunctions& gl) {
    bool all = true;
    all &= Fetch(gl.BindTexture, "glBindTexture");
    Fetch(gl.ColorTableEXT, "glColorTableEXT");  // optional: only the paletted path needs it
    all &= Fetch(gl.TexImage2D, "glTexImage2D");
    all &= Fetch(gl.Begin, "glBegin");
    all &= Fetch(gl.Vertex2f, "glVertex2f");
    all &= Fetch(gl.TexCoord2f, "glTexCoord2f");
    all &= Fetch(gl.End, "glEnd");
    all &= Fetch(gl.Enable, "glEnable");
    all &= Fetch(gl.BlendFunc, "glBlendFunc");
    all &= Fetch(gl.GetString, "glGetString");
    all &= Fetch(gl.Viewport, "glViewport");
    all &= Fetch(gl.GenTextures, "glGenTextures");
    all &= Fetch(gl.DeleteTextures, "glDeleteTextures");
    all &= Fetch(gl.TexParameteri, "glTexParameteri");
    all &= Fetch(gl.ClearColor, "glClearColor");
    all &= Fetch(gl.LoadIdentity, "glLoadIdentity");
    all &= Fetch(gl.Clear, "glClear");
    all &= Fetch(gl.MatrixMode, "glMatrixMode");
    all &= Fetch(gl.Disable, "glDisable");
    all &= Fetch(gl.Finish, "glFinish");
    return all;
}

// Acts on the texture bound at the moment, so bind first. The minifying filter has to be set
// because OpenGL's default expects mipmaps, which are not uploaded here. Clamping keeps linear
// filtering from mixing in texels from the opposite edge.
void SetTextureFilter(const GlFunctions& gl, GLint filter) {
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Needs the OpenGL context that SDL_SetVideoMode creates. The bounds right and end are exclusive.
// On failure it leaves what it has made in place, and the caller's FailStart releases it.
bool StartOpenGl(int left, int right, int first, int end, const VideoMode& mode) {
    OpenGlState& state = video.glState;
    GlFunctions& gl = state.gl;
    if (!FetchGlFunctions(gl)) {
        PrintMessage("%s\n", Translate("Error obtaining function address(es) in the OpenGL library."));
        return false;
    }
    state.left = static_cast<float>(left);
    state.right = static_cast<float>(right);
    state.first = static_cast<float>(first);
    state.end = static_cast<float>(end);

    const char* extensions = reinterpret_cast<const char*>(gl.GetString(GL_EXTENSIONS));
    bool colourBleed = (mode.effects & kEffectColourBleed) != 0;
    // Colour bleed needs full colours, which a texture of palette indices cannot hold.
    // ComputeVideoMode grants OpenGL only without a scaler, so in practice colour bleed or a
    // missing extension leads to the converted path.
    state.paletted = !colourBleed && mode.scaler == kScalerNone && extensions && gl.ColorTableEXT &&
                     strstr(extensions, "GL_EXT_paletted_texture");
    if (!state.paletted) {
        // Colour bleed rules the paletted path out by itself, so the missing extension is
        // mentioned only when it is the reason.
        if (!colourBleed && mode.scaler == kScalerNone)
            PrintMessage("%s", Translate("Paletted texture extension not found.  Using slower texture format...\n"));
        state.conversionFactor = ScalerFactor(mode.scaler);
        size_t side = static_cast<size_t>(kTextureSize) * state.conversionFactor;
        // Zeroed memory matters beyond the first upload: the blitter fills only the picture's
        // rows, and those below it in the square texture keep this zero.
        state.conversion = static_cast<uint8_t*>(calloc(side * side, 4));
        // The masks put red in the lowest byte, which on a little-endian host is the R, G, B byte
        // order that the GL_RGBA uploads expect. Only colour bleed is passed on, since scanlines
        // are drawn with the mask texture instead.
        if (!state.conversion ||
            !SetupBlitter(4, 0xff, 0xff00, 0xff0000, mode.effects & kEffectColourBleed, mode.scaler)) {
            PrintMessage("%s\n", Translate("Error initializing BPP conversion code."));
            return false;
        }
        video.blitterUp = true;
    }

    int width = static_cast<int>((right - left) * mode.xScale);
    int height = static_cast<int>((end - first) * mode.yScale);
    int x = (video.screen->w - width) / 2;
    int y = (video.screen->h - height) / 2;
    if (frontEnd.stretchX) {
        x = 0;
        width = video.screen->w;
    }
    if (frontEnd.stretchY) {
        y = 0;
        height = video.screen->h;
    }
    // Kept because RedrawScreen switches to a viewport of the whole screen and has to put this one
    // back.
    state.viewport[0] = x;
    state.viewport[1] = y;
    state.viewport[2] = width;
    state.viewport[3] = height;
    gl.Viewport(x, y, width, height);

    gl.GenTextures(2, state.textures);
    // Set only once every required function has been fetched, so StopOpenGl never calls a null
    // DeleteTextures.
    state.texturesMade = true;
    GLint filter = frontEnd.openGlFilter ? GL_LINEAR : GL_NEAREST;
    state.scanlineMask = (mode.effects & kEffectScanlines) != 0;
    if (state.scanlineMask) {
        // Even rows opaque white, odd rows clear black: each picture line covers one of each.
        static uint8_t mask[kMaskRows][kTextureSize * 4];
        for (int row = 0; row < kMaskRows; ++row) memset(mask[row], row % 2 ? 0x00 : 0xFF, sizeof mask[row]);
        gl.BindTexture(GL_TEXTURE_2D, state.textures[1]);
        SetTextureFilter(gl, filter);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kTextureSize, kMaskRows, 0, GL_RGBA, GL_UNSIGNED_BYTE, mask);
    }
    gl.BindTexture(GL_TEXTURE_2D, state.textures[0]);
    SetTextureFilter(gl, filter);
    if (state.conversion) {
        // Black until the first upload, rather than an undefined texture.
        int side = kTextureSize * state.conversionFactor;
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, state.conversion);
    }
    gl.Enable(GL_TEXTURE_2D);
    gl.ClearColor(0, 0, 0, 0);
    // With identity matrices the quad's corners at -1 and 1 fall exactly on the edges of the
    // viewport, which alone decides the picture's size and place.
    gl.MatrixMode(GL_MODELVIEW);
    gl.LoadIdentity();
    gl.Finish();
    return true;
}

// Has to run while the context still exists. After a partial start it releases only what was made,
// and a second call does nothing, because the flag and the pointer are reset.
void StopOpenGl() {
    OpenGlState& state = video.glState;
    if (state.texturesMade) state.gl.DeleteTextures(2, state.textures);
    state.texturesMade = false;
    free(state.conversion);
    state.conversion = nullptr;
}

void DrawQuad(const OpenGlState& state) {
    const GlFunctions& gl = state.gl;
    float left = state.left / kTextureSize, right = state.right / kTextureSize;
    float first = state.first / kTextureSize, end = state.end / kTextureSize;
    gl.Begin(GL_QUADS);
    // OpenGL's y axis points up while picture rows run down, so the bottom corners take the end
    // row and the top corners the first.
    gl.TexCoord2f(left, end);
    gl.Vertex2f(-1, -1);
    gl.TexCoord2f(right, end);
    gl.Vertex2f(1, -1);
    gl.TexCoord2f(right, first);
    gl.Vertex2f(1, 1);
    gl.TexCoord2f(left, first);
    gl.Vertex2f(-1, 1);
    gl.End();
}

void PresentOpenGl(const uint8_t* picture) {
    OpenGlState& state = video.glState;
    const GlFunctions& gl = state.gl;
    gl.BindTexture(GL_TEXTURE_2D, state.textures[0]);
    if (state.paletted) {
        // The texture is 256 rows; the rows past the picture stay zero in the staging copy.
        memcpy(state.staging, picture, kFrameBytes);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_COLOR_INDEX8_EXT, kTextureSize, kTextureSize, 0, GL_COLOR_INDEX,
                      GL_UNSIGNED_BYTE, state.staging);
    } else {
        int factor = state.conversionFactor;
        // Renewed on every presentation: mesa has no paletted textures, and renewing only every
        // fourth picture would show the game at a quarter of its frame rate.
        BlitConverted(picture, state.conversion, kFrameWidth, kFrameHeight, kTextureSize * 4 * factor, factor, factor);
        int side = kTextureSize * factor;
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE, state.conversion);
    }
    DrawQuad(state);
    if (state.scanlineMask) {
        // Under a white mask row the colour doubles (clamped); under a clear one it goes black.
        gl.Enable(GL_BLEND);
        // The result is mask * picture + picture * mask alpha. Under white, 0.4 becomes 0.8 and
        // 0.7 is clamped to 1; under clear black both terms are 0.
        gl.BlendFunc(GL_DST_COLOR, GL_SRC_ALPHA);
        gl.BindTexture(GL_TEXTURE_2D, state.textures[1]);
        DrawQuad(state);
        // Blending has to be off again, or the next picture would be mixed with the old buffer
        // instead of replacing it.
        gl.Disable(GL_BLEND);
    }
    PollEvents();
    SDL_GL_SwapBuffers();
}

// Passes a changed palette to whichever stage turns indices into colours: the texture's table, the
// blitter's lookup or the screen's own palette. Without a change it returns at once, so the costly
// rebuild is not done for each picture.
void ApplyPalette() {
    static uint8_t entries[kPaletteStoreBytes];
    if (!TakeChangedPalette(entries)) return;
    if (video.mode.openGl) {
        OpenGlState& state = video.glState;
        if (state.paletted) {
            // The colour table belongs to the bound texture, and drawing the scanline mask leaves
            // the other one bound.
            state.gl.BindTexture(GL_TEXTURE_2D, state.textures[0]);
            state.gl.ColorTableEXT(GL_TEXTURE_2D, GL_RGB, 256, GL_RGBA, GL_UNSIGNED_BYTE, entries);
        } else {
            BuildColourLookup(entries);
        }
    } else if (video.bitsPerPixel == 8) {
        SDL_Color colours[256];
        for (int i = 0; i < 256; ++i) colours[i] = {entries[i * 4], entries[i * 4 + 1], entries[i * 4 + 2], 0};
        SDL_SetPalette(video.screen, SDL_LOGPAL | SDL_PHYSPAL, colours, 0, 256);
    } else {
        BuildColourLookup(entries);
    }
}

void PresentSurface(const uint8_t* picture) {
    SDL_Surface* screen = video.screen;
    const VideoMode& mode = video.mode;
    const uint8_t* source = picture + video.firstLine * kFrameWidth + (video.clipSides ? 8 : 0);
    // Nothing is lost in the cast, since ComputeVideoMode has already cut the scales to whole
    // numbers for this path.
    int xScale = static_cast<int>(mode.xScale);
    int yScale = static_cast<int>(mode.yScale);
    int width = mode.pictureWidth * xScale;
    int height = mode.lineCount * yScale;
    int x = 0, y = 0;
    // A window is opened at exactly the picture's size, so only full screen needs centring. A
    // picture too tall keeps y at 0 and is refused by the check below.
    if (video.fullscreen) {
        x = static_cast<int>((screen->w - width) * 0.5);
        if (height < screen->h) y = static_cast<int>((screen->h - height) * 0.5);
    }
    // A mode granted smaller than asked for must not be written past.
    if (x < 0 || y < 0 || x + width > screen->w || y + height > screen->h) return;
    if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) < 0) return;
    // Rows are stepped by pitch, not by width, because SDL may pad each row.
    uint8_t* destination =
        static_cast<uint8_t*>(screen->pixels) + y * screen->pitch + x * screen->format->BytesPerPixel;
    // The indexed blitter takes effects and scaler with each call; the converting one was given
    // them in SetupBlitter.
    if (video.bitsPerPixel == 8)
        BlitIndexed(source, destination, mode.pictureWidth, mode.lineCount, screen->pitch, xScale, yScale, mode.effects,
                    mode.scaler);
    else
        BlitConverted(source, destination, mode.pictureWidth, mode.lineCount, screen->pitch, xScale, yScale);
    if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
    SDL_UpdateRect(screen, x, y, width, height);
    // Events wait until the surface is unlocked, because they can lead to RedrawScreen, which
    // locks it itself.
    PollEvents();
    if (screen->flags & SDL_DOUBLEBUF) SDL_Flip(screen);
}

// Undoes a start that got past SDL's own initialisation, including the log indent that StartVideo
// added. It returns false so that callers can leave with its result.
bool FailStart() {
    StopVideo();
    ChangeLogIndent(-1);
    return false;
}

}  // namespace

void SetOpenGlAvailable(bool available) {
    video.openGlAvailable = available;
}

// The order matters: attributes before the mode is set, the mode before the blitter or OpenGL,
// which need the screen's format or context, and the first clearing last. Each way out takes back
// the log indent.
bool StartVideo(const char* caption) {
    PrintMessage("%s\n", Translate("Initializing video..."));
    ChangeLogIndent(1);
    RenderedLines lines = GetRenderedLines();
    video.fullscreen = frontEnd.fullscreen != 0;
    video.clipSides = (eoptions & kOptionClipSides) != 0;
    video.firstLine = lines.firstLine;
    VideoMode mode = ComputeVideoMode(VideoRequestFromSettings(video.openGlAvailable, lines.firstLine, lines.lastLine));

    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) == -1) {
        PrintMessage("%s\n", SDL_GetError());
        ChangeLogIndent(-1);
        return false;
    }
    // From here on StopVideo has something to undo, so later failures go through FailStart; the
    // one above has to restore the indent by hand.
    video.sdlVideoUp = true;
    SDL_ShowCursor(SDL_DISABLE);

    Uint32 flags = SDL_HWPALETTE;
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    if (info && info->hw_available) flags |= SDL_HWSURFACE;
    if (video.fullscreen) flags |= SDL_FULLSCREEN;
    if (mode.openGl) {
        flags |= SDL_OPENGL;
        PrintMessage("%s", Translate("\nInitializing with OpenGL(Use \"-opengl 0\" to disable).\n"));
        // SDL reads this attribute while creating the context, so it has to be set before
        // SDL_SetVideoMode.
        if (frontEnd.doubleBuffer) SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    } else if (frontEnd.doubleBuffer && (flags & SDL_HWSURFACE)) {
        flags |= SDL_DOUBLEBUF;
    }
    // The mode was worked out before SDL came up, but its error is reported only here, so
    // FailStart also shuts the video subsystem down again.
    if (mode.error) {
        PrintMessage("%s\n", Translate(mode.error));
        return FailStart();
    }
    video.mode = mode;
    // A depth of 0 asks SDL for the display's current depth.
    video.screen = SDL_SetVideoMode(mode.width, mode.height, mode.depth, flags);
    if (!video.screen) {
        PrintMessage("%s\n", SDL_GetError());
        return FailStart();
    }
    // The depth actually granted, which may differ from the one requested; later choices between
    // indexed and converted drawing rest on it.
    video.bitsPerPixel = video.screen->format->BitsPerPixel;
    PrintMessage(Translate("Video Mode: %d x %d x %d bpp %s\n"), video.screen->w, video.screen->h, video.bitsPerPixel,
                 video.fullscreen ? Translate("full screen") : "");
    if (!SupportedDepth(video.bitsPerPixel)) {
        PrintMessage(Translate("Sorry, %dbpp modes are not supported by Kestalune.  Supported bit depths are 8bpp, "
                               "16bpp, 24bpp, and 32bpp.\n"),
                     video.bitsPerPixel);
        return FailStart();
    }

    const char* title = caption && *caption ? caption : "Kestalune";
    SDL_WM_SetCaption(title, title);
    // SDL only reads the pixels; the image itself stays constant.
    video.icon = SDL_CreateRGBSurfaceFrom(const_cast<uint32_t*>(IconPixels()), kIconSize, kIconSize, 32, kIconSize * 4,
                                          0xff, 0xff00, 0xff0000, 0xff000000);
    if (video.icon) SDL_WM_SetIcon(video.icon, nullptr);

    // A new screen or blitter has no colours yet. Marking the palette makes the first PresentFrame
    // load it even if the game has not changed it.
    MarkPaletteChanged();

    if (!mode.openGl) {
        // An 8-bit screen shows the indices through its own palette, so no conversion is set up.
        if (video.bitsPerPixel > 8) {
            const SDL_PixelFormat* format = video.screen->format;
            if (!SetupBlitter(format->BytesPerPixel, format->Rmask, format->Gmask, format->Bmask, mode.effects,
                              mode.scaler)) {
                PrintMessage("%s\n", Translate("Error initializing BPP conversion code."));
                return FailStart();
            }
            video.blitterUp = true;
        }
        RedrawScreen();
        ChangeLogIndent(-1);
        return true;
    }
    int left = video.clipSides ? 8 : 0;
    int right = video.clipSides ? 248 : 256;
    // The last line is inclusive while StartOpenGl takes an exclusive end, hence 231 becomes 232.
    if (!StartOpenGl(left, right, lines.firstLine, lines.lastLine + 1, mode)) return FailStart();
    RedrawScreen();
    ChangeLogIndent(-1);
    return true;
}

bool StopVideo() {
    if (video.icon) SDL_FreeSurface(video.icon);
    video.icon = nullptr;
    if (!video.sdlVideoUp) {
        video.screen = nullptr;
        return false;
    }
    // Textures go before SDL_QuitSubSystem, which takes the context with it.
    if (video.mode.openGl) StopOpenGl();
    if (video.blitterUp) FreeBlitter();
    video.blitterUp = false;
    // The screen surface belongs to SDL, so it is only forgotten here, not freed.
    video.screen = nullptr;
    video.sdlVideoUp = false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return true;
}

// The palette goes first, so that this picture is already converted with the new colours. Before a
// start, after a stop or without a picture, nothing happens.
void PresentFrame(const uint8_t* picture) {
    if (!video.screen || !picture) return;
    ApplyPalette();
    if (video.mode.openGl)
        PresentOpenGl(picture);
    else
        PresentSurface(picture);
}

void RedrawScreen() {
    if (!video.screen || video.redrawing) return;
    // PollEvents answers an exposure with a redraw: one at a time.
    video.redrawing = true;
    SDL_Surface* screen = video.screen;
    if (video.mode.openGl) {
        const OpenGlState& state = video.glState;
        state.gl.Viewport(0, 0, screen->w, screen->h);
        // Two passes clear both the front and the back buffer; with one, old contents could return
        // at the next swap.
        for (int pass = 0; pass < 2; ++pass) {
            state.gl.Clear(GL_COLOR_BUFFER_BIT);
            SDL_GL_SwapBuffers();
        }
        state.gl.Viewport(state.viewport[0], state.viewport[1], state.viewport[2], state.viewport[3]);
    } else {
        int passes = (screen->flags & SDL_DOUBLEBUF) ? 2 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            // A failed lock leaves only the loop, so the redrawing flag is still reset below and
            // later redraws are not blocked.
            if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) < 0) break;
            for (int row = 0; row < screen->h; ++row)
                memset(static_cast<uint8_t*>(screen->pixels) + row * screen->pitch, 0,
                       static_cast<size_t>(screen->w) * screen->format->BytesPerPixel);
            if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
            // Four zeros tell SDL to update the whole screen.
            SDL_UpdateRect(screen, 0, 0, 0, 0);
            PollEvents();
            if (screen->flags & SDL_DOUBLEBUF) SDL_Flip(screen);
        }
    }
    video.redrawing = false;
}
