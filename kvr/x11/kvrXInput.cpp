/*
 * kvrXInput.cpp --
 *
 *    The X Input extension devices of the console display. The version
 *    functions come from the library handle that the connection opened,
 *    looked up by name, because a library may lack one of them; every
 *    other call goes through the serialised Xlib layer.
 */

#include <dlfcn.h>
#include <string.h>

#include <vector>

#include "kvrConfig.h"
#include "kvrXInput.h"
#include "kvrXInt.h"
#include "kvrXlib.h"

namespace {

/* The class value of DevicePresence selections. */
constexpr XEventClass XINPUT_DEVICE_PRESENCE_CLASS = 0x10000;

struct OpenedDevice {
   XDevice *device;
   XDeviceInfo *info;      /* its entry in the device list */
   uint32 kind;
};

struct KVRXInput {
   XDeviceInfo *devices;
   int deviceCount;
   std::vector<OpenedDevice> opened;
   Window selectWindow;
   uint32 selectClasses;
   int motionType, buttonPressType, buttonReleaseType, keyPressType, keyReleaseType;
   int presenceType;
};

KVRXInput *xinput;

typedef XExtensionVersion *(*QueryInputVersionFn)(Display *, int, int);
typedef XExtensionVersion *(*GetExtensionVersionFn)(Display *, const char *);
typedef int (*PresenceEventFn)(Display *);

const char *
UseText(int use)
{
   static const char *const texts[] = { "XPointer.\n", "XKeyboard.\n", "XExtensionDevice.\n",
                                        "XExtensionKeyboard.\n", "XExtensionPointer.\n" };
   return use >= 0 && use < (int)ARRAYSIZE(texts) ? texts[use] : "Unknown class.\n";
}


/* The extension version, or NULL when the library or the server has none. */
XExtensionVersion *
QueryVersion(Display *display, void *libXi)
{
   XExtensionVersion *version = NULL;
   auto query = (QueryInputVersionFn)dlsym(libXi, "XQueryInputVersion");

   kvrXlibWrap::Lock();
   if (query != NULL) {
      version = query(display, 1, 4);
   } else {
      auto get = (GetExtensionVersionFn)dlsym(libXi, "XGetExtensionVersion");
      if (get != NULL) {
         version = get(display, "XInputExtension");
      }
   }
   KVRXlib_Unlock();
   if (version == (XExtensionVersion *)NoSuchExtension) {
      return NULL;
   }
   return version;
}


void
FreeDeviceList(void)
{
   if (xinput->devices != NULL) {
      KVRXlib_XFreeDeviceList(xinput->devices);
   }
   xinput->devices = NULL;
   xinput->deviceCount = 0;
}


void
CloseDevices(Display *display)
{
   for (const OpenedDevice &d : xinput->opened) {
      KVRXlib_XCloseDevice(display, d.device);
   }
   xinput->opened.clear();
   FreeDeviceList();
}


bool
OpenDevices(Display *display)
{
   int count = 0;
   XDeviceInfo *devices = KVRXlib_XListInputDevices(display, &count);
   int extensionDevices = 0;

   xinput->devices = devices;
   xinput->deviceCount = devices != NULL ? count : 0;
   for (int i = 0; i < xinput->deviceCount; i++) {
      const XDeviceInfo &d = devices[i];
      KVRX_Log(2, "XInput device: %s, id=%ld use=%s", d.name != NULL ? d.name : "",
               (long)d.id, UseText(d.use));
      if (d.use == IsXExtensionKeyboard || d.use == IsXExtensionPointer) {
         extensionDevices++;
      }
   }
   if (extensionDevices == 0) {
      KVRX_Log(0, "XInput does not have any extension device found.\n");
      FreeDeviceList();
      return false;
   }
   for (int i = 0; i < xinput->deviceCount; i++) {
      XDeviceInfo *d = &devices[i];
      if (d->use != IsXExtensionKeyboard && d->use != IsXExtensionPointer) {
         continue;
      }
      XDevice *device = KVRXlib_XOpenDevice(display, d->id);
      if (device == NULL) {
         KVRX_Warning("unable to open device %s\n", d->name);
         continue;
      }
      KVRX_Log(2, "Open device %s\n", d->name);
      xinput->opened.push_back({ device, d, KVRXInputClassifyDevice(d) });
   }
   if (xinput->opened.empty()) {
      FreeDeviceList();
      return false;
   }
   return true;
}


/* One device's event classes on a window. */
void
SelectDeviceEvents(Display *display, Window window, const OpenedDevice &d)
{
   XEventClass classes[KVR_XINPUT_MAX_DEVICE_CLASSES];
   int n = KVRXInputBuildDeviceClasses(d.device, d.info->name, classes);

   if (n > 0) {
      KVRXlib_XSelectExtensionEvent(display, window, classes, n);
   }
}


bool
Fail(void)
{
   delete xinput;
   xinput = NULL;
   KVRX_Log(0, "KVRXInput: XInput will be disabled.\n");
   return false;
}

} // namespace


/*
 * The class list is bounded: a device with more classes than that (the
 * server's data) gets the first ones and a warning.
 */
int
KVRXInputBuildDeviceClasses(const XDevice *device, const char *name,
                            XEventClass classes[KVR_XINPUT_MAX_DEVICE_CLASSES])
{
   int n = 0;
   bool truncated = false;
   auto add = [&](int type) {
      if (n == KVR_XINPUT_MAX_DEVICE_CLASSES) {
         truncated = true;
         return;
      }
      classes[n++] = ((XEventClass)device->device_id << 8) | (XEventClass)type;
   };
   /* The event types of the selected classes, kept while XInput is set up. */
   auto note = [](int KVRXInput::*field, int type) {
      if (xinput != NULL) {
         xinput->*field = type;
      }
   };

   for (int i = 0; i < device->num_classes; i++) {
      const XInputClassInfo &c = device->classes[i];
      switch (c.input_class) {
      case KeyClass:
         note(&KVRXInput::keyPressType, c.event_type_base + _deviceKeyPress);
         note(&KVRXInput::keyReleaseType, c.event_type_base + _deviceKeyRelease);
         add(c.event_type_base + _deviceKeyPress);
         add(c.event_type_base + _deviceKeyRelease);
         break;
      case ButtonClass:
         note(&KVRXInput::buttonPressType, c.event_type_base + _deviceButtonPress);
         note(&KVRXInput::buttonReleaseType, c.event_type_base + _deviceButtonRelease);
         add(c.event_type_base + _deviceButtonPress);
         add(c.event_type_base + _deviceButtonRelease);
         break;
      case ValuatorClass:
         note(&KVRXInput::motionType, c.event_type_base + _deviceMotionNotify);
         add(c.event_type_base + _deviceMotionNotify);
         break;
      default:
         KVRX_Warning("Unknown XInput class %d.\n", c.input_class);
         break;
      }
   }
   if (truncated) {
      KVRX_Warning("KVRXInput: device %s has more than %d event classes; selecting the "
                   "first %d.\n", name != NULL ? name : "", KVR_XINPUT_MAX_DEVICE_CLASSES,
                   KVR_XINPUT_MAX_DEVICE_CLASSES);
   }
   return n;
}


uint32
KVRXInputClassifyDevice(const XDeviceInfo *info)
{
   const char *name = info->name != NULL ? info->name : "";

   if (info->use == IsXExtensionKeyboard) {
      return KVR_XINPUT_KEYBOARD;
   }
   if (info->use != IsXExtensionPointer) {
      return 0;
   }
   uint32 kind = KVR_XINPUT_POINTER;
   if (strstr(name, "TouchPad") != NULL &&
       (strstr(name, "ALPS") != NULL || strstr(name, "Synaptics") != NULL)) {
      KVRX_Log(2, "Touchpad device found %s.\n", name);
      kind |= KVR_XINPUT_TOUCHPAD;
   }
   if (strstr(name, "IBM TrackPoint") != NULL || strstr(name, "DualPoint Stick") != NULL) {
      KVRX_Log(2, "Trackpoint device found %s.\n", name);
      kind |= KVR_XINPUT_TRACKPOINT;
   }
   return kind;
}


Bool
KVRXInput_Init(Display *display, Window root, void *libXi)
{
   xinput = new KVRXInput();
   xinput->selectWindow = None;

   if (kvrConfig.xinfo_noXInput) {
      KVRX_Log(0, "KVRXInput: XInput disabled by config option.\n");
      return Fail();
   }
   if (libXi == NULL) {
      KVRX_Log(0, "KVRXInput: Failed to load XI library.\n");
      return Fail();
   }
   auto presence = (PresenceEventFn)dlsym(libXi, "_XiGetDevicePresenceNotifyEvent");
   XExtensionVersion *version = presence != NULL ? QueryVersion(display, libXi) : NULL;
   if (version == NULL || !version->present) {
      KVRX_Log(0, "KVRXInput: XInput failed version check.\n");
      if (version != NULL) {
         KVRXlib_XFree(version);
      }
      return Fail();
   }
   int major = version->major_version;
   int minor = version->minor_version;
   KVRX_Log(0, "KVRXInput: XI major version %d, minor version %d\n", major, minor);
   KVRXlib_XFree(version);
   if (!(major > 1 || (major == 1 && minor > 3))) {
      KVRX_Log(0, "KVRXInput: XInput failed version check.\n");
      return Fail();
   }

   xinput->motionType = -1;
   xinput->buttonPressType = -1;
   xinput->buttonReleaseType = -1;
   xinput->keyPressType = -1;
   xinput->keyReleaseType = -1;
   if (!OpenDevices(display)) {
      return Fail();
   }
   kvrXlibWrap::Lock();
   xinput->presenceType = presence(display);
   KVRXlib_Unlock();
   XEventClass cls = XINPUT_DEVICE_PRESENCE_CLASS;
   KVRXlib_XSelectExtensionEvent(display, root, &cls, 1);
   return TRUE;
}


void
KVRXInput_Exit(Display *display)
{
   if (xinput == NULL) {
      return;
   }
   CloseDevices(display);
   delete xinput;
   xinput = NULL;
}


Bool
KVRXInput_IsEnabled(void)
{
   return xinput != NULL;
}


Bool
KVRXInput_FilterEvent(Display *display, XEvent *event)
{
   if (xinput == NULL || event->type != xinput->presenceType) {
      return FALSE;
   }
   CloseDevices(display);
   if (OpenDevices(display) && xinput->selectWindow != None) {
      KVRXInputSelectEvents(display, xinput->selectWindow, xinput->selectClasses);
   }
   return TRUE;
}


void
KVRXInputSelectEvents(Display *display, Window window, uint32 classes)
{
   if (xinput == NULL || xinput->devices == NULL) {
      return;
   }
   for (const OpenedDevice &d : xinput->opened) {
      if (((classes & KVR_XINPUT_SELECT_KEYBOARDS) && d.info->use == IsXExtensionKeyboard) ||
          ((classes & KVR_XINPUT_SELECT_POINTERS) && d.info->use == IsXExtensionPointer)) {
         SelectDeviceEvents(display, window, d);
      }
   }
   xinput->selectWindow = window;
   xinput->selectClasses = classes;
}


void
KVRXInput_ReleaseHeldKeys(Display *display)
{
   if (xinput == NULL) {
      return;
   }
   for (const OpenedDevice &d : xinput->opened) {
      if (d.info->use != IsXExtensionKeyboard) {
         continue;
      }
      XDeviceState *state = KVRXlib_XQueryDeviceState(display, d.device);
      if (state == NULL) {
         continue;
      }
      const char *p = (const char *)state->data;
      for (int i = 0; i < state->num_classes; i++) {
         const XInputClass *c = (const XInputClass *)p;
         if (c->c_class == KeyClass) {
            const XKeyState *keys = (const XKeyState *)c;
            int count = keys->num_keys < 256 ? keys->num_keys : 256;
            for (int key = 0; key < count; key++) {
               if (keys->keys[key / 8] & (1 << (key % 8))) {
                  KVRXlib_XTestFakeDeviceKeyEvent(display, d.device, (unsigned int)key, False,
                                                  NULL, 0, CurrentTime);
               }
            }
         }
         if (c->length <= 0) {
            break;
         }
         p += c->length;
      }
      KVRXlib_XFreeDeviceState(state);
   }
}


uint32
KVRXInputOpenedCount(void)
{
   return xinput != NULL ? (uint32)xinput->opened.size() : 0;
}


const char *
KVRXInputOpenedName(uint32 i)
{
   return i < KVRXInputOpenedCount() ? xinput->opened[i].info->name : NULL;
}


uint32
KVRXInputOpenedKind(uint32 i)
{
   return i < KVRXInputOpenedCount() ? xinput->opened[i].kind : 0;
}
