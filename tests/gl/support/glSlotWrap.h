/*
 * glSlotWrap.h --
 *
 *    A stand-in for one slot of the GL loader, for as long as the wrapper
 *    lives: every call through the slot is counted and goes to the
 *    handler, or to the function the slot held when there is none. The
 *    slot gets its function back at the end. One wrapper per slot at a
 *    time; a reload of the loader's table (Ulvo_InitContext) puts the
 *    library's function back early.
 *
 *       using Strings = GLSlotWrap<ulvo_glGetString>;
 *       Strings s([](GLenum name) { ... return Strings::Real()(name); });
 */

#ifndef GL_SLOT_WRAP_H
#define GL_SLOT_WRAP_H

#include <functional>
#include <tuple>
#include <type_traits>

#include "ulvo.h"

template <auto &Slot>
class GLSlotWrap {
   using Fn = std::remove_reference_t<decltype(Slot)>;

   template <typename F> struct Sig;
   template <typename R, typename... A>
   struct Sig<R (*)(A...)> {
      using Handler = std::function<R(A...)>;
      static R Call(A... args)
      {
         calls++;
         return handler ? handler(args...) : saved(args...);
      }
   };

public:
   using Handler = typename Sig<Fn>::Handler;

   explicit GLSlotWrap(Handler h = nullptr)
   {
      saved = Slot;
      handler = std::move(h);
      calls = 0;
      Slot = &Sig<Fn>::Call;
   }
   ~GLSlotWrap()
   {
      Slot = saved;
      handler = nullptr;
   }
   GLSlotWrap(const GLSlotWrap &) = delete;
   GLSlotWrap &operator=(const GLSlotWrap &) = delete;

   /* The function the slot held before (a handler may call it). */
   static Fn Real() { return saved; }
   static unsigned Calls() { return calls; }

private:
   static inline Fn saved;
   static inline Handler handler;
   static inline unsigned calls;
};

/* Wrappers of several slots at once, whose calls are counted together. */
template <auto &...Slots>
class GLSlotCounts {
public:
   static unsigned Calls() { return (GLSlotWrap<Slots>::Calls() + ...); }

private:
   std::tuple<GLSlotWrap<Slots>...> wraps;
};

#endif /* GL_SLOT_WRAP_H */
